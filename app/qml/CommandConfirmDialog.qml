// Asks before a disruptive remote system command (log off, restart, shut down). Answers true for the
// verb's button, false for "Vazgeç", null when dismissed; the opener sends the command only on true.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "commandConfirmDialog"

    property int command: 0
    readonly property string verb: verbOf(command)

    function verbOf(code) {
        switch (code) {
        case 0: return "kilitle"
        case 1: return "oturumu kapat"
        case 2: return "yeniden başlat"
        case 3: return "kapat"
        case 4: return "uyut"
        }
        return ""
    }

    title: "Uzak makineyi " + verb + "?"

    contentItem: Label {
        objectName: "commandConfirmText"
        text: "Bu işlem karşı bilgisayarda uygulanacak. Kaydedilmemiş veriler kaybolabilir."
        wrapMode: Text.Wrap
        color: KoraventTheme.textMuted
    }

    footer: DialogActions {
        Button {
            objectName: "cancelButton"
            text: "Vazgeç"
            flat: true
            onClicked: dialog.finish(false)
        }
        Button {
            objectName: "confirmButton"
            text: dialog.verb
            highlighted: true
            onClicked: dialog.finish(true)
        }
    }
}
