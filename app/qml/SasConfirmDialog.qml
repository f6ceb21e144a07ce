// Asks the user to compare the session's short authentication string with the peer's on first contact.
// Answers true ("Aynı — güven"), false ("Farklı — kes") or null when dismissed; the opener disconnects
// on false only.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "sasConfirmDialog"

    property string sas
    property string peerId

    title: "Güvenlik kodunu doğrula"

    contentItem: ColumnLayout {
        spacing: 14
        Label {
            objectName: "sasIntro"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: KoraventTheme.textMuted
            text: "Cihaz " + dialog.peerId + " ile ilk kez bağlanıyorsunuz. Aşağıdaki güvenlik kodunun karşı taraftaki kodla AYNI olduğunu (telefon/görsel) doğrulayın:"
        }
        Label {
            objectName: "sasCode"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.sas.length > 0 ? dialog.sas : "———————"
            font.pixelSize: 30
            font.bold: true
            font.letterSpacing: 6
        }
        Label {
            objectName: "sasNote"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: "#FF9800"
            font.pixelSize: 12
            text: "Kodlar farklıysa araya-giren (MITM) olabilir — güvenmeyin."
        }
    }

    footer: DialogActions {
        Button {
            objectName: "differentButton"
            text: "Farklı — kes"
            flat: true
            onClicked: dialog.finish(false)
        }
        Button {
            objectName: "sameButton"
            text: "Aynı — güven"
            highlighted: true
            onClicked: dialog.finish(true)
        }
    }
}
