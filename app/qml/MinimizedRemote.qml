// Stands in the home window's panel while the session is shown in fullscreen.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

Rectangle {
    objectName: "minimizedRemote"
    color: "black"
    radius: 8

    Column {
        anchors.centerIn: parent
        spacing: 10

        IconImage {
            anchors.horizontalCenter: parent.horizontalCenter
            source: Qt.resolvedUrl("assets/icons/fullscreen.svg")
            sourceSize: Qt.size(44, 44)
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        Label {
            objectName: "minimizedText"
            text: "Tam ekranda görüntüleniyor"
            color: Qt.rgba(1, 1, 1, 0.75)
        }
    }
}
