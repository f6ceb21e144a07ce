// The empty state of a security panel list: a large faint icon, a muted title and a faint text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Rectangle {
    id: box

    property string icon
    property string title
    property string text

    implicitHeight: column.implicitHeight + 36
    radius: 12
    color: KoraventTheme.fieldFill

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 6
        PanelIcon {
            Layout.alignment: Qt.AlignHCenter
            name: box.icon
            size: 34
            color: KoraventTheme.textFaint
        }
        Label {
            objectName: "inlineEmptyTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: box.title
            font.weight: Font.DemiBold
            color: KoraventTheme.textMuted
        }
        Label {
            objectName: "inlineEmptyText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: box.text
            font.pixelSize: 12
            color: KoraventTheme.textFaint
        }
    }
}
