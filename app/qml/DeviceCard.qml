// A device tile: icon and badge on the first line, then the name and a detail line. Tapping emits
// tapped(), only while enabled.
import QtQuick
import QtQuick.Layouts
import Koravent

Rectangle {
    id: tile

    property string icon
    property string name
    property string detail
    property string badge
    signal tapped()

    width: 210
    implicitHeight: column.implicitHeight + 28
    radius: 12
    color: KoraventTheme.panel
    border.width: 1
    border.color: KoraventTheme.panelBorder
    opacity: enabled ? 1 : 0.5

    TapHandler {
        enabled: tile.enabled
        onTapped: tile.tapped()
    }
    HoverHandler {
        enabled: tile.enabled
        cursorShape: Qt.PointingHandCursor
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            IconTile {
                icon: tile.icon
                tileSize: 38
                iconSize: 20
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "deviceBadge"
                Layout.alignment: Qt.AlignTop
                radius: 6
                color: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.10)
                implicitWidth: badgeText.implicitWidth + 12
                implicitHeight: badgeText.implicitHeight + 4
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: tile.badge
                    font.pointSize: 10.5 * 0.75 // 10.5 px at 96 dpi
                    font.bold: true
                    color: KoraventTheme.scheme.primary
                }
            }
        }
        Text {
            objectName: "deviceName"
            Layout.fillWidth: true
            text: tile.name
            font.pointSize: 14.5 * 0.75 // 14.5 px at 96 dpi
            font.weight: Font.DemiBold
            color: KoraventTheme.scheme.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "deviceDetail"
            Layout.fillWidth: true
            text: tile.detail
            font.pixelSize: 12
            color: KoraventTheme.textMuted
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
