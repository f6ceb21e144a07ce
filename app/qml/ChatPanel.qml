// ChatPanel — placeholder with the agreed interface; the chat panel work replaces it.
import QtQuick

Item {
    objectName: "chatPanel"
    property QtObject controller
    signal closeRequested()
}
