// An information row: a muted label in a 110-wide column and a selectable value.
import QtQuick
import QtQuick.Layouts
import Koravent

RowLayout {
    id: row

    property string label
    property string value

    spacing: 8
    Text {
        Layout.preferredWidth: 110
        Layout.alignment: Qt.AlignTop
        text: row.label
        font.pixelSize: 13
        color: KoraventTheme.textMuted
    }
    TextEdit {
        objectName: "infoValue"
        Layout.fillWidth: true
        text: row.value
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        font.pixelSize: 13
        color: KoraventTheme.scheme.onSurface
        selectionColor: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.4)
    }
}
