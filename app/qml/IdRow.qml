// One device row of the security panels: an icon, a title cut with an ellipsis, an optional faint sub
// line, and a remove button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Rectangle {
    id: row

    property color iconColor
    property string icon
    property string title
    property string sub
    signal removeRequested()

    implicitHeight: content.implicitHeight + 20
    radius: 10
    color: KoraventTheme.fieldFill

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 6
        spacing: 12

        PanelIcon { name: row.icon; size: 20; color: row.iconColor }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "idRowTitle"
                Layout.fillWidth: true
                text: row.title
                font.weight: Font.DemiBold
                font.pixelSize: 14
                color: KoraventTheme.scheme.onSurface
                elide: Text.ElideRight
            }
            Label {
                objectName: "idRowSub"
                Layout.fillWidth: true
                visible: row.sub.length > 0
                text: row.sub
                font.pixelSize: 12
                color: KoraventTheme.textFaint
                elide: Text.ElideRight
            }
        }
        ToolButton {
            objectName: "removeButton"
            implicitWidth: 32
            implicitHeight: 32
            contentItem: PanelIcon { name: "close"; size: 16; color: KoraventTheme.textMuted }
            ToolTip.visible: hovered
            ToolTip.text: "Kaldır"
            onClicked: row.removeRequested()
        }
    }
}
