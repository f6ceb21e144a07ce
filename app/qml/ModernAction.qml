// An action row: icon tile, title with subtitle, chevron; the whole card is tappable. Without an action
// (`actionEnabled` false) it is drawn at half opacity and does nothing.
import QtQuick
import QtQuick.Layouts
import Koravent

HomeCard {
    id: action

    property string icon
    property string title
    property string subtitle
    property bool actionEnabled: true
    signal triggered()

    padding: 0
    opacity: actionEnabled ? 1 : 0.5

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 14
        IconTile { icon: action.icon }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "actionTitle"
                Layout.fillWidth: true
                text: action.title
                font.pointSize: 14.5 * 0.75 // 14.5 px at 96 dpi
                font.weight: Font.DemiBold
                color: KoraventTheme.scheme.onSurface
                elide: Text.ElideRight
            }
            Text {
                objectName: "actionSubtitle"
                Layout.fillWidth: true
                text: action.subtitle
                font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
                color: KoraventTheme.textMuted
                wrapMode: Text.Wrap
            }
        }
        MaterialIcon {
            name: "chevron_right"
            size: 22
            color: KoraventTheme.textFaint
        }
    }

    TapHandler {
        enabled: action.actionEnabled
        onTapped: action.triggered()
    }
    HoverHandler {
        enabled: action.actionEnabled
        cursorShape: Qt.PointingHandCursor
    }
}
