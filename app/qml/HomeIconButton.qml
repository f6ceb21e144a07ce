// A small icon button with a tooltip shown after a short hover.
import QtQuick
import QtQuick.Controls
import Koravent

ToolButton {
    id: button

    property string iconName
    property string tip
    property color tone: KoraventTheme.textMuted

    implicitWidth: 36
    implicitHeight: 36
    hoverEnabled: true
    contentItem: MaterialIcon {
        name: button.iconName
        size: 20
        color: button.enabled ? button.tone : KoraventTheme.textFaint
    }
    ToolTip.text: tip
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: 500
}
