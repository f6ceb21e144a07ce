// Saves the typed address as a device: a name (pre-filled with the host part) and an optional MAC for
// Wake-on-LAN. Answers true for "Kaydet" and false for "Vazgeç" (null when dismissed); the opener
// reads `name` and `mac` with the answer.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "saveDeviceDialog"

    property string address: ""
    property string initialName: ""
    readonly property string name: nameField.text
    readonly property string mac: macField.text

    title: "Cihazı kaydet"

    onAboutToShow: {
        nameField.text = initialName
        macField.text = ""
    }

    contentItem: ColumnLayout {
        spacing: 8
        Label {
            text: "Ad"
            color: KoraventTheme.textMuted
        }
        TextField {
            id: nameField
            objectName: "deviceNameField"
            Layout.fillWidth: true
        }
        Label {
            objectName: "deviceAddress"
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            text: dialog.address
            font.pixelSize: 12
            color: KoraventTheme.textMuted
        }
        Label {
            Layout.topMargin: 6
            text: "MAC (opsiyonel — Wake-on-LAN)"
            color: KoraventTheme.textMuted
        }
        TextField {
            id: macField
            objectName: "deviceMacField"
            Layout.fillWidth: true
            placeholderText: "AA:BB:CC:DD:EE:FF"
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        }
    }

    footer: DialogActions {
        Button {
            objectName: "cancelButton"
            text: "Vazgeç"
            flat: true
            onClicked: dialog.finish(false)
        }
        Button {
            objectName: "saveButton"
            text: "Kaydet"
            highlighted: true
            onClicked: dialog.finish(true)
        }
    }
}
