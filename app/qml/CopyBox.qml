// A selectable monospace text with a copy button; the copy leaves out every blank.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Rectangle {
    id: box

    property string text

    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: KoraventTheme.fieldFill

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 6
        spacing: 8
        TextEdit {
            objectName: "copyBoxText"
            Layout.fillWidth: true
            text: box.text
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "Menlo"
            font.pixelSize: 14
            font.letterSpacing: 1.5
            color: KoraventTheme.scheme.onSurface
            selectionColor: KoraventTheme.scheme.primary
        }
        ToolButton {
            objectName: "copyButton"
            implicitWidth: 36
            implicitHeight: 36
            contentItem: PanelIcon { name: "content_copy"; size: 18; color: KoraventTheme.textMuted }
            ToolTip.visible: hovered
            ToolTip.text: "Kopyala"
            onClicked: PlainClipboard.setText(box.text.replace(/\s/g, ""))
        }
    }
}
