// Warns that the peer's identity is not what it should be: a key that differs from the pinned one
// (status changed) or a failed proof / wrong device (otherwise). Answers "disconnect", "trust" (only for a
// changed key) or null when dismissed; the opener then calls disconnect() or trustPeerIdentity().
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "identityWarningDialog"

    property QtObject controller
    // PeerIdentityStatus: 3 changed, 4 compromised.
    property int status: controller ? controller.peerIdentityStatus : 4
    property string peerId: controller ? controller.peerDeviceId : ""
    readonly property bool isChanged: status === 3
    readonly property color danger: "#E5484D"

    title: isChanged ? "Cihaz kimliği değişti" : "Kimlik doğrulanamadı"

    header: RowLayout {
        spacing: 10
        PanelIcon {
            objectName: "identityWarningIcon"
            Layout.leftMargin: 24
            Layout.topMargin: 22
            name: "gpp_bad"
            size: 26
            color: dialog.danger
        }
        Label {
            objectName: "identityWarningTitle"
            Layout.topMargin: 22
            Layout.rightMargin: 24
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: 20
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
    }

    contentItem: Label {
        objectName: "identityWarningText"
        wrapMode: Text.Wrap
        color: KoraventTheme.textMuted
        text: dialog.isChanged
              ? "Cihaz " + dialog.peerId + " için daha önce pinlenen kimlik ile şu anki kimlik FARKLI. Bu, meşru bir anahtar değişimi (cihaz sıfırlama) olabileceği gibi araya-giren (MITM) saldırısı da olabilir. Emin değilseniz bağlantıyı kesin."
              : "Uzak cihazın kimlik kanıtı bu bağlantının kanalına UYMUYOR. Bu güçlü bir araya-giren (MITM) sinyalidir. Bağlantıyı kesmeniz önerilir."
    }

    footer: DialogActions {
        Button {
            objectName: "disconnectButton"
            text: "Bağlantıyı kes"
            highlighted: true
            Material.accent: dialog.danger
            onClicked: dialog.finish("disconnect")
        }
        Button {
            objectName: "trustButton"
            visible: dialog.isChanged
            text: "Yine de güven"
            flat: true
            onClicked: dialog.finish("trust")
        }
    }
}
