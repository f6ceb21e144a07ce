// Wakes a machine on this network by its MAC address. "Uyandır" emits wakeRequested with the typed text
// and closes; the opener sends the packet and reports the outcome. The field starts empty each time.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "wakeOnLanDialog"

    signal wakeRequested(string mac)

    title: "Cihazı uyandır"

    onAboutToShow: macField.text = ""
    onClosed: macField.text = ""

    contentItem: ColumnLayout {
        spacing: 14
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: KoraventTheme.textMuted
            text: "Uyandırılacak cihazın MAC adresini gir. Cihaz aynı ağda olmalı ve BIOS/ağ kartında Wake-on-LAN etkin olmalı."
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                // A glyph of the Material Icons font (its ligature turns the name into the icon).
                text: "lan"
                font.family: "Material Icons"
                font.pixelSize: 20
                color: KoraventTheme.textMuted
            }
            TextField {
                id: macField
                objectName: "wakeMacField"
                Layout.fillWidth: true
                placeholderText: "AA:BB:CC:DD:EE:FF"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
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
            objectName: "wakeButton"
            text: "Uyandır"
            highlighted: true
            onClicked: {
                const mac = macField.text
                dialog.wakeRequested(mac)
                dialog.finish(mac)
            }
        }
    }
}
