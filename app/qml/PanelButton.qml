// A button of the security panels: an icon and a label, filled, outlined or plain text, in one colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Button {
    id: button

    enum Kind { Filled, Outlined, Plain }

    property string iconName
    property color tint: KoraventTheme.scheme.primary
    property int kind: PanelButton.Filled
    readonly property color _ink: kind === PanelButton.Filled ? "white" : tint

    opacity: enabled ? 1 : 0.45
    leftPadding: 14
    rightPadding: 14
    topPadding: 8
    bottomPadding: 8

    contentItem: RowLayout {
        spacing: 8
        PanelIcon {
            visible: button.iconName.length > 0
            name: button.iconName
            size: 18
            color: button._ink
        }
        Label {
            text: button.text
            color: button._ink
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }

    background: Rectangle {
        implicitHeight: 38
        radius: 10
        color: button.kind === PanelButton.Filled
               ? (button.down ? Qt.darker(button.tint, 1.15) : button.tint)
               : (button.down || button.hovered ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.10)
                                                 : "transparent")
        border.width: button.kind === PanelButton.Outlined ? 1.2 : 0
        border.color: button.tint
    }
}
