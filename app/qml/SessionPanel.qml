// What the home window shows below its header while a session is in progress: the remote view once
// active, the waiting card while hosting waits for its viewer, else a spinner with the state's label;
// the session's error below the last two.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Item {
    id: panel
    objectName: "sessionPanel"

    required property Item home
    readonly property bool active: home.sessionState === 5
    readonly property bool waiting: HomeLogic.waitingForViewer(home.sessionState, home.hosting)

    Loader {
        objectName: "remoteViewLoader"
        anchors.fill: parent
        active: panel.active
        visible: panel.active
        sourceComponent: panel.home.remoteView
    }

    ColumnLayout {
        visible: !panel.active
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 0

        ColumnLayout {
            objectName: "waitingCard"
            visible: panel.waiting
            Layout.fillWidth: true
            spacing: 0
            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "wifi_tethering"
                size: 48
                color: KoraventTheme.scheme.primary
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 14
                text: "Bağlantı bekleniyor"
                font.pixelSize: 17
                font.bold: true
                color: KoraventTheme.scheme.onSurface
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: "Bu cihaz hazır. Karşı taraf aşağıdaki ID ile bağlanınca oturum başlar."
                font.pixelSize: 13
                color: KoraventTheme.textMuted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PanelBox {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 18
                radius: 12
                implicitWidth: waitingId.implicitWidth + 40
                implicitHeight: waitingId.implicitHeight + 24
                TextEdit {
                    id: waitingId
                    objectName: "waitingId"
                    anchors.centerIn: parent
                    text: "ID " + panel.home.deviceId
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 18
                    font.bold: true
                    font.letterSpacing: 1
                    color: KoraventTheme.scheme.primary
                    selectionColor: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.3)
                }
            }
        }

        ColumnLayout {
            visible: !panel.waiting
            Layout.fillWidth: true
            spacing: 14
            BusyIndicator {
                objectName: "sessionSpinner"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 46
                implicitHeight: 46
                running: visible
            }
            Text {
                objectName: "sessionStateLabel"
                Layout.alignment: Qt.AlignHCenter
                text: HomeLogic.stateLabel(panel.home.sessionState)
                font.pixelSize: 16
                font.bold: true
                color: KoraventTheme.scheme.onSurface
            }
        }

        Text {
            objectName: "sessionError"
            visible: panel.home.lastError.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: panel.home.lastError
            font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
            color: HomeLogic.dangerColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
