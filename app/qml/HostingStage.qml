// HostingStage — placeholder with the agreed interface; the hosting stage work replaces it.
import QtQuick

Item {
    objectName: "hostingStage"
    property QtObject controller
    property int extraViewers: 0
}
