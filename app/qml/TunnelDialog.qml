// Asks for a port tunnel: local port, target host and target port. "Tüneli aç" answers
// { localPort, targetHost, targetPort } (trimmed; both ports whole numbers, host not empty — otherwise the
// button does nothing); "Vazgeç" and dismissing answer null. Port ranges are the controller's to refuse:
// the opener calls controller.openTunnel(localPort, targetHost, targetPort) and shows a non-empty answer
// after "Tünel açılamadı: ".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "tunnelDialog"

    title: "TCP tüneli aç"

    // A whole number the controller's int parameter can carry, else null.
    function parsePort(text) {
        if (!/^[+-]?\d+$/.test(text)) {
            return null
        }
        const value = Number(text)
        return value >= -2147483648 && value <= 2147483647 ? value : null
    }

    // The answer for the current field texts, or null while they are not usable.
    function currentResult() {
        const localPort = parsePort(localPortField.text.trim())
        const targetHost = hostField.text.trim()
        const targetPort = parsePort(targetPortField.text.trim())
        if (localPort === null || targetPort === null || targetHost.length === 0) {
            return null
        }
        return { localPort: localPort, targetHost: targetHost, targetPort: targetPort }
    }

    function submit() {
        const result = currentResult()
        if (result !== null) {
            finish(result)
        }
    }

    onAboutToShow: {
        localPortField.text = "13389"
        hostField.text = "127.0.0.1"
        targetPortField.text = "3389"
    }

    contentItem: ColumnLayout {
        spacing: 6

        Label {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: "Yerel bir port açar; oraya bağlanan uygulamanın (RDP/SSH istemcisi vb.) baytları karşı bilgisayarın belirttiğin host:port hedefine tünellenir."
            wrapMode: Text.Wrap
            color: KoraventTheme.textMuted
        }
        Label { text: "Yerel port (bu makinede)"; color: KoraventTheme.textMuted; font.pixelSize: 12 }
        TextField {
            id: localPortField
            objectName: "localPortField"
            Layout.fillWidth: true
            text: "13389"
            inputMethodHints: Qt.ImhDigitsOnly
            onAccepted: dialog.submit()
        }
        Label { text: "Hedef host (karşı bilgisayardan erişilebilir)"; color: KoraventTheme.textMuted; font.pixelSize: 12 }
        TextField {
            id: hostField
            objectName: "hostField"
            Layout.fillWidth: true
            text: "127.0.0.1"
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            onAccepted: dialog.submit()
        }
        Label { text: "Hedef port"; color: KoraventTheme.textMuted; font.pixelSize: 12 }
        TextField {
            id: targetPortField
            objectName: "targetPortField"
            Layout.fillWidth: true
            text: "3389"
            inputMethodHints: Qt.ImhDigitsOnly
            onAccepted: dialog.submit()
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
            objectName: "openButton"
            text: "Tüneli aç"
            highlighted: true
            onClicked: dialog.submit()
        }
    }
}
