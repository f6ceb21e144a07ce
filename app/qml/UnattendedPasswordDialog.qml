// The unattended-access password. Answers the trimmed text for "Kaydet" ("" turns unattended access
// off) and null for "Vazgeç" or a dismissal.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "unattendedPasswordDialog"

    // The field's text when the dialog opens.
    property string initialText: ""

    title: "Gözetimsiz erişim parolası"

    onAboutToShow: passwordField.text = initialText

    contentItem: ColumnLayout {
        spacing: 14
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: KoraventTheme.textMuted
            text: "Bu parolayı bilen bir cihaz, başında kimse olmadan bu bilgisayara bağlanabilir. Boş bırakırsan her bağlantı elle onay ister."
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                // A glyph of the Material Icons font (its ligature turns the name into the icon).
                text: "vpn_key"
                font.family: "Material Icons"
                font.pixelSize: 20
                color: KoraventTheme.textMuted
            }
            TextField {
                id: passwordField
                objectName: "unattendedPasswordField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                passwordCharacter: "•"
                placeholderText: "Parola (boş = kapalı)"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                onAccepted: dialog.finish(text.trim())
            }
        }
    }

    footer: DialogActions {
        Button {
            objectName: "cancelButton"
            text: "Vazgeç"
            flat: true
            onClicked: dialog.finish(null)
        }
        Button {
            objectName: "saveButton"
            text: "Kaydet"
            highlighted: true
            onClicked: dialog.finish(passwordField.text.trim())
        }
    }
}
