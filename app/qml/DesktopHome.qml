// DesktopHome — placeholder with the agreed interface; the home window replaces it.
import QtQuick
import Koravent

Item {
    id: home
    objectName: "desktopHome"

    property string deviceId: "—"
    property string fingerprint: ""
    property string coreVersion: "—"
    property string coreError: ""
    property int sessionState: 0
    property string lanAddress: ""
    property bool coreReady: false
    property bool hosting: false
    property string peerLabel: ""
    property string lastError: ""
    property int reconnectAttempt: 0
    property TextInputModel addressInput
    property TextInputModel passwordInput
    property TextInputModel codeInput
    property TextInputModel serverInput
    property var discoveredHosts: []
    property QtObject addressBook
    property QtObject updater
    property string supportCode: ""
    property bool unattendedSet: false
    property bool multiViewer: false
    property bool totpEnabled: false
    property string totpSecret: ""
    property Component remoteView

    signal connectRequested()
    signal connectToRequested(string address)
    signal saveDeviceRequested()
    signal wakeMacRequested(string mac)
    signal hostLanRequested()
    signal hostRelayRequested()
    signal supportCodeRequested()
    signal setUnattendedPasswordRequested()
    signal multiViewerToggled(bool value)
    signal enable2faRequested()
    signal disable2faRequested()
    signal endSessionRequested()
    signal wakeOnLanRequested()
}
