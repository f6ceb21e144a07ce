// StatusPill — placeholder with the agreed interface; the remote screen view work replaces it.
import QtQuick

Item {
    objectName: "statusPill"
    property int sessionState: 0
    property int reconnectAttempt: 0
    property bool hosting: false
}
