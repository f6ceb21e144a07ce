// A card with an icon tile, title, text and a switch. The switch shows `checked` as its owner holds it;
// a change is only reported (toggled), and the owner's value is shown again afterwards.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

HomeCard {
    id: toggle

    property string icon
    property string title
    property string subtitle
    property bool checked: false
    property bool toggleEnabled: true
    signal toggled(bool value)

    padding: 0
    opacity: toggleEnabled ? 1 : 0.5

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 14
        IconTile { icon: toggle.icon }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: toggle.title
                font.pointSize: 14.5 * 0.75 // 14.5 px at 96 dpi
                font.weight: Font.DemiBold
                color: KoraventTheme.scheme.onSurface
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: toggle.subtitle
                font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
                color: KoraventTheme.textMuted
                wrapMode: Text.Wrap
            }
        }
        Switch {
            id: control
            objectName: "toggleSwitch"
            checked: toggle.checked
            enabled: toggle.toggleEnabled
            onToggled: {
                const value = checked
                checked = Qt.binding(() => toggle.checked)
                toggle.toggled(value)
            }
        }
    }
}
