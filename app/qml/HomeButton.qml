// The home window's buttons: "filled", "outlined" or "text", with an optional leading icon and a tone
// (primary unless given, e.g. red for ending a session).
import QtQuick
import QtQuick.Controls
import Koravent

Button {
    id: button

    property string kind: "filled"
    property string iconName
    property color tone: KoraventTheme.scheme.primary
    property real cornerRadius: 10
    property real buttonHeight: 40
    readonly property color foreground: !enabled ? KoraventTheme.textFaint
                                                 : kind === "filled" ? KoraventTheme.scheme.onPrimary : tone

    implicitHeight: buttonHeight
    topInset: 0
    bottomInset: 0
    leftPadding: kind === "text" ? 10 : 18
    rightPadding: kind === "text" ? 10 : 18
    hoverEnabled: true
    font.pointSize: 13.5 * 0.75 // 13.5 px at 96 dpi
    font.weight: Font.DemiBold

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon {
                visible: button.iconName.length > 0
                name: button.iconName
                size: 18
                color: button.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.text
                font: button.font
                color: button.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        radius: button.cornerRadius
        color: button.kind === "filled"
               ? (button.enabled ? (button.down ? Qt.darker(button.tone, 1.15) : button.tone)
                                 : HomeLogic.withAlpha(KoraventTheme.scheme.onSurface, 0.12))
               : (button.hovered && button.enabled ? HomeLogic.withAlpha(button.tone, 0.08) : "transparent")
        border.width: button.kind === "outlined" ? 1 : 0
        border.color: button.enabled ? HomeLogic.withAlpha(button.tone, 0.6) : KoraventTheme.hairline
    }
}
