// The remote picture of the embedded preview, with rounded corners; a placeholder while there is no
// transport handle or no surface yet. It reports the surface's texture to the session, not its size.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import KoraventMedia
import Koravent

Rectangle {
    id: view
    objectName: "remoteScreenView"

    property var handleAddress: null
    property QtObject controller

    radius: 8
    color: "black"
    clip: true

    KoraventRemoteView {
        objectName: "remotePicture"
        anchors.fill: parent
        handleAddress: view.handleAddress
        placeholder: placeholderComponent
        onSurfaceCreated: textureId => {
            if (view.controller) {
                view.controller.attachRemoteSurface(textureId)
            }
        }
    }

    Component {
        id: placeholderComponent

        Rectangle {
            objectName: "remotePlaceholder"
            color: "black"
            radius: 8
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.08)

            Column {
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 10

                IconImage {
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: Qt.resolvedUrl("assets/icons/desktop_windows.svg")
                    sourceSize: Qt.size(48, 48)
                    color: Qt.rgba(1, 1, 1, 0.5)
                }
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Uzak ekran yüzeyi — native platform-view burada host edilecek"
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Kareler native olarak bir GPU yüzeyine çözülür; uygulamanın kendi koduna hiç girmez."
                    color: Qt.rgba(1, 1, 1, 0.4)
                    font.pixelSize: 11
                }
            }
        }
    }
}
