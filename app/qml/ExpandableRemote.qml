// The remote picture embedded in the home window while this device views a session: a tap anywhere or
// the "Tam ekran" button asks for the fullscreen screen. It sends no input and reports no video size.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

Item {
    id: preview
    objectName: "expandableRemote"

    property var handleAddress: null
    property QtObject controller

    signal expandRequested()

    RemoteScreenView {
        anchors.fill: parent
        handleAddress: preview.handleAddress
        controller: preview.controller
    }

    MouseArea {
        objectName: "expandArea"
        anchors.fill: parent
        onClicked: preview.expandRequested()
    }

    AbstractButton {
        id: expandButton
        objectName: "expandButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        padding: 8
        leftPadding: 12
        rightPadding: 14
        onClicked: preview.expandRequested()

        background: Rectangle {
            radius: 10
            color: Qt.rgba(0, 0, 0, expandButton.hovered ? 0.7 : 0.55)
        }
        contentItem: Row {
            spacing: 6
            IconImage {
                anchors.verticalCenter: parent.verticalCenter
                source: Qt.resolvedUrl("assets/icons/fullscreen.svg")
                sourceSize: Qt.size(18, 18)
                color: "white"
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "Tam ekran"
                color: "white"
            }
        }
    }
}
