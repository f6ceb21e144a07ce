// The share section: this device's ID, the three ways to share it, the support code once generated, the
// unattended password and multi-viewer hosting.
import QtQuick
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: section
    objectName: "shareSection"

    required property Item home
    readonly property bool hasLan: home.lanAddress.length > 0

    spacing: 0

    component Method: RowLayout {
        id: method
        property string icon
        property string title
        property string text
        property string buttonLabel
        property string buttonName
        property bool buttonEnabled: false
        signal started()
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 14
        IconTile { icon: method.icon }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: method.title
                font.pointSize: 14.5 * 0.75 // 14.5 px at 96 dpi
                font.weight: Font.DemiBold
                color: KoraventTheme.scheme.onSurface
            }
            Text {
                objectName: method.buttonName + "Text"
                Layout.fillWidth: true
                text: method.text
                font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
                color: KoraventTheme.textMuted
                wrapMode: Text.Wrap
            }
        }
        HomeButton {
            objectName: method.buttonName
            kind: "outlined"
            cornerRadius: 10
            text: method.buttonLabel
            enabled: method.buttonEnabled
            onClicked: method.started()
        }
    }
    component Hairline: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: 1
        color: KoraventTheme.hairline
    }

    HomeCard {
        Layout.fillWidth: true
        RowLayout {
            spacing: 14
            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 12
                color: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.14)
                MaterialIcon {
                    anchors.centerIn: parent
                    name: "screen_share"
                    size: 22
                    color: KoraventTheme.scheme.primary
                }
            }
            ColumnLayout {
                spacing: 2
                Text {
                    text: "Bu cihazın kimliği"
                    font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
                    color: KoraventTheme.textMuted
                }
                TextEdit {
                    objectName: "shareDeviceId"
                    text: "ID " + section.home.deviceId
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 22
                    font.bold: true
                    font.letterSpacing: 0.5
                    color: KoraventTheme.scheme.onSurface
                    selectionColor: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.4)
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Karşı taraf bu ID'yi Bağlan ekranına yazınca bu cihaza erişir. Aşağıdan bir paylaşım yöntemi başlatın."
            font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
            color: KoraventTheme.textMuted
            wrapMode: Text.Wrap
        }
    }

    CardTitle {
        Layout.topMargin: 24
        Layout.bottomMargin: 12
        text: "Paylaşım yöntemi"
    }
    HomeCard {
        Layout.fillWidth: true
        padding: 0
        spacing: 0
        Method {
            icon: "wifi_tethering"
            title: "Bu ağda paylaş"
            text: section.hasLan ? "Aynı ağdaki cihazlar " + section.home.lanAddress + ":47810 ile bağlanır — en hızlısı."
                                 : "Aynı yerel ağdaki cihazlar için (en hızlısı)."
            buttonLabel: section.hasLan ? section.home.lanAddress : "Başlat"
            buttonName: "hostLanButton"
            buttonEnabled: section.home.coreReady
            onStarted: section.home.hostLanRequested()
        }
        Hairline {}
        Method {
            icon: "cloud_upload"
            title: "İnternet üzerinden (ID)"
            text: "Farklı ağdaki cihazlar cihaz ID'nizle bağlanır. Sinyal sunucusu gerekir."
            buttonLabel: "Başlat"
            buttonName: "hostRelayButton"
            buttonEnabled: section.home.coreReady
            onStarted: section.home.hostRelayRequested()
        }
        Hairline {}
        Method {
            icon: "confirmation_number"
            title: "Destek kodu"
            text: "Tek seferlik kısa bir kod üretir — hızlı destek için idealdir."
            buttonLabel: "Kod üret"
            buttonName: "supportCodeButton"
            buttonEnabled: section.home.coreReady
            onStarted: section.home.supportCodeRequested()
        }
    }

    Rectangle {
        objectName: "supportCodeBox"
        visible: section.home.supportCode.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 16
        implicitHeight: codeRow.implicitHeight + 24
        radius: 12
        color: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.10)
        border.width: 1
        border.color: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.28)
        RowLayout {
            id: codeRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12
            MaterialIcon {
                name: "confirmation_number"
                size: 22
                color: KoraventTheme.scheme.primary
            }
            Text {
                text: "Destek kodu:"
                font.pixelSize: 13
                color: KoraventTheme.textMuted
            }
            TextEdit {
                objectName: "supportCodeText"
                Layout.fillWidth: true
                text: section.home.supportCode
                readOnly: true
                selectByMouse: true
                font.pixelSize: 22
                font.bold: true
                font.letterSpacing: 3
                color: KoraventTheme.scheme.onSurface
                selectionColor: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.4)
            }
        }
    }

    ModernAction {
        objectName: "unattendedAction"
        Layout.fillWidth: true
        Layout.topMargin: 16
        icon: section.home.unattendedSet ? "lock" : "lock_open"
        title: "Gözetimsiz erişim parolası"
        subtitle: section.home.unattendedSet ? "Ayarlı — parolayı bilen onaysız bağlanır"
                                             : "Kapalı — her bağlantı elle onay ister"
        actionEnabled: section.home.coreReady
        onTriggered: section.home.setUnattendedPasswordRequested()
    }

    ModernToggle {
        objectName: "multiViewerCard"
        Layout.fillWidth: true
        Layout.topMargin: 12
        icon: "group"
        title: "Çoklu izleyiciye izin ver"
        subtitle: "İlk bağlanan kontrol eder; diğerleri izler · sonraki oturumda geçerli"
        checked: section.home.multiViewer
        toggleEnabled: section.home.coreReady
        onToggled: value => section.home.multiViewerToggled(value)
    }
}
