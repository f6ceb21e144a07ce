// ExpandableRemote — placeholder with the agreed interface; the remote screen view work replaces it.
import QtQuick

Item {
    objectName: "expandableRemote"
    property var handleAddress: null
    property QtObject controller
    signal expandRequested()
}
