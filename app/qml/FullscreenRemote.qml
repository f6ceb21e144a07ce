// FullscreenRemote — placeholder with the agreed interface; the remote screen view work replaces it.
import QtQuick

Item {
    objectName: "fullscreenRemote"
    property var handleAddress: null
    property QtObject controller
    signal closed()
}
