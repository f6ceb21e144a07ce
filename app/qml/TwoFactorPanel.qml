// The 2FA panel: what the one-time code adds, and either the authenticator key (as text, to be typed or
// pasted into the app) with the switch-off button, or the switch-on button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: panel
    objectName: "twoFactorPanel"

    property bool coreReady: false
    property bool totpEnabled: false
    property string totpSecret: ""
    signal enable2faRequested()
    signal disable2faRequested()

    readonly property bool _showSecret: totpEnabled && totpSecret.length > 0

    // Groups of four characters separated by single blanks.
    function pretty(text) {
        const groups = text.match(/.{1,4}/g)
        return groups ? groups.join(" ") : ""
    }

    spacing: 12

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: KoraventTheme.textMuted
        text: "Gözetimsiz (parolasız) bağlantıya, kimlik doğrulayıcı uygulamadan (Google Authenticator, Authy…) 6 haneli bir kod şartı ekler. Parola sızsa bile ikinci faktör olmadan giriş yapılamaz."
    }
    Label {
        visible: panel._showSecret
        text: "AUTHENTICATOR ANAHTARI"
        font.pixelSize: 11
        font.bold: true
        font.letterSpacing: 0.6
        color: KoraventTheme.textFaint
    }
    CopyBox {
        objectName: "totpCopyBox"
        visible: panel._showSecret
        Layout.fillWidth: true
        text: panel.pretty(panel.totpSecret)
    }
    PanelButton {
        objectName: "disable2faButton"
        visible: panel._showSecret
        enabled: panel.coreReady
        kind: PanelButton.Outlined
        tint: "#E5484D"
        iconName: "lock_open"
        text: "Devre dışı bırak"
        onClicked: panel.disable2faRequested()
    }
    PanelButton {
        objectName: "enable2faButton"
        visible: !panel._showSecret
        enabled: panel.coreReady
        iconName: "shield"
        text: "2FA'yı aç"
        onClicked: panel.enable2faRequested()
    }
}
