// One navigation item of the home window's sidebar: icon and label, an optional badge, a tooltip after
// 500 ms of hover; the selected item is tinted with the primary colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Rectangle {
    id: item

    property string icon
    property string label
    property string tip
    property string badge
    property bool selected: false
    signal activated()

    implicitHeight: 38
    radius: 9
    color: selected ? HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.14)
                    : hover.hovered ? HomeLogic.withAlpha(KoraventTheme.scheme.onSurface, 0.04) : "transparent"

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: item.activated()
    }
    ToolTip.text: tip
    ToolTip.visible: hover.hovered && tip.length > 0
    ToolTip.delay: 500

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 10
        spacing: 12
        MaterialIcon {
            name: item.icon
            size: 18
            color: item.selected ? KoraventTheme.scheme.primary : KoraventTheme.textMuted
        }
        Text {
            objectName: "navLabel"
            Layout.fillWidth: true
            text: item.label
            font.pointSize: 13.5 * 0.75 // 13.5 px at 96 dpi
            font.weight: item.selected ? Font.DemiBold : Font.Medium
            color: item.selected ? KoraventTheme.scheme.onSurface : KoraventTheme.textMuted
            elide: Text.ElideRight
        }
        Rectangle {
            objectName: "navBadge"
            visible: item.badge.length > 0
            radius: 6
            color: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.14)
            implicitWidth: Math.max(badgeText.implicitWidth + 12, 22)
            implicitHeight: badgeText.implicitHeight + 4
            property alias text: badgeText.text
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: item.badge
                font.pixelSize: 11
                font.bold: true
                color: KoraventTheme.scheme.primary
            }
        }
    }
}
