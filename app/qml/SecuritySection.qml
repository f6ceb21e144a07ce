// SecuritySection — placeholder with the agreed interface; the security panels work replaces it.
import QtQuick

Item {
    objectName: "securitySection"
    property bool coreReady: false
    property bool totpEnabled: false
    property string totpSecret: ""
    signal enable2faRequested()
    signal disable2faRequested()
}
