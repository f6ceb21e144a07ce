// ConnectScreen: loads the core after the first frame and shows its version and this device's identity.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Item {
    id: screen
    objectName: "connectScreen"

    property bool autoHost: false

    ConnectScreenController {
        id: controller
        objectName: "connectController"
        autoHost: screen.autoHost
    }

    Component.onCompleted: Qt.callLater(controller.loadCore)

    PanelBox {
        objectName: "connectPanel"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        height: content.implicitHeight + 56

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 28
            spacing: 14

            RowLayout {
                spacing: 14
                Image {
                    source: Qt.resolvedUrl(KoraventTheme.brandIconAsset)
                    sourceSize.width: 48
                    sourceSize.height: 48
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                }
                Label {
                    text: "koravent"
                    font.pixelSize: 28
                    font.weight: Font.DemiBold
                    color: KoraventTheme.scheme.onSurface
                }
            }

            Label {
                objectName: "coreStatus"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: controller.coreError.length > 0 ? KoraventTheme.scheme.error : KoraventTheme.textMuted
                text: controller.coreError.length > 0 ? controller.coreError
                      : controller.coreLoaded ? "Çekirdek sürümü: " + controller.coreVersion
                      : "Çekirdek yükleniyor…"
            }

            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: KoraventTheme.hairline
                visible: controller.coreLoaded
            }

            Label {
                visible: controller.coreLoaded && controller.deviceId.length > 0
                text: "ID"
                color: KoraventTheme.textFaint
            }
            Label {
                objectName: "deviceId"
                visible: controller.coreLoaded && controller.deviceId.length > 0
                text: controller.deviceId.replace(/(\d{3})(\d{3})(\d{4})/, "$1 $2 $3")
                font.pixelSize: 34
                font.weight: Font.DemiBold
                color: KoraventTheme.scheme.primary
            }
            Label {
                visible: controller.coreLoaded
                text: "Parmak izi"
                color: KoraventTheme.textFaint
            }
            Label {
                objectName: "fingerprint"
                visible: controller.coreLoaded
                Layout.fillWidth: true
                wrapMode: Text.WrapAnywhere
                text: controller.fingerprint
                font.family: "Menlo"
                color: KoraventTheme.textMuted
            }
        }
    }
}
