// The settings section: the rendezvous server (shown, or edited after "Değiştir"), Wake-on-LAN and this
// device's identity.
import QtQuick
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: section
    objectName: "settingsSection"

    required property Item home
    readonly property bool editing: home.editingServer

    spacing: 0

    HomeCard {
        Layout.fillWidth: true
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            CardTitle {
                Layout.fillWidth: true
                text: "Sinyal (rendezvous) sunucusu"
            }
            HomeButton {
                objectName: "editServerButton"
                visible: !section.editing
                kind: "text"
                buttonHeight: 30
                iconName: "edit"
                text: "Değiştir"
                onClicked: section.home.editingServer = true
            }
        }
        Text {
            objectName: "serverHelpText"
            Layout.fillWidth: true
            text: section.editing
                  ? "Kendi sunucunuzu barındırıyorsanız adresini girin. Emin değilseniz varsayılanı kullanın."
                  : "İnternet üzerinden bağlantı için kullanılır. Çoğu kullanıcı bunu değiştirmez."
            font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
            color: KoraventTheme.textMuted
            wrapMode: Text.Wrap
        }
        HomeField {
            objectName: "serverField"
            visible: section.editing
            Layout.fillWidth: true
            input: section.home.serverInput
            placeholderText: "ip:port"
            icon: "dns"
            enabled: section.home.coreReady
        }
        HomeButton {
            objectName: "doneServerButton"
            visible: section.editing
            Layout.alignment: Qt.AlignRight
            kind: "text"
            text: "Bitti"
            onClicked: section.home.editingServer = false
        }
        Rectangle {
            objectName: "serverDisplay"
            visible: !section.editing
            Layout.fillWidth: true
            implicitHeight: 46
            radius: 12
            color: KoraventTheme.fieldFill
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 10
                MaterialIcon {
                    name: "dns"
                    size: 18
                    color: KoraventTheme.textFaint
                }
                TextEdit {
                    objectName: "serverValue"
                    Layout.fillWidth: true
                    text: HomeLogic.trimmedOrDash(section.home.serverInput ? section.home.serverInput.text : "")
                    readOnly: true
                    selectByMouse: true
                    font.pointSize: 13.5 * 0.75 // 13.5 px at 96 dpi
                    color: KoraventTheme.scheme.onSurface
                    selectionColor: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.4)
                }
                MaterialIcon {
                    name: "lock"
                    size: 15
                    color: KoraventTheme.textFaint
                }
            }
        }
    }

    ModernAction {
        objectName: "wakeOnLanAction"
        Layout.fillWidth: true
        Layout.topMargin: 16
        icon: "power_settings_new"
        title: "Cihazı uyandır (Wake-on-LAN)"
        subtitle: "Aynı ağdaki uyuyan cihaza sinyal yolla"
        onTriggered: section.home.wakeOnLanRequested()
    }

    HomeCard {
        Layout.fillWidth: true
        Layout.topMargin: 16
        spacing: 10
        CardTitle { text: "Bu cihaz" }
        InfoRow {
            objectName: "infoDeviceId"
            Layout.fillWidth: true
            label: "Cihaz ID"
            value: section.home.deviceId
        }
        InfoRow {
            objectName: "infoFingerprint"
            visible: value.length > 0
            Layout.fillWidth: true
            label: "Parmak izi"
            value: HomeLogic.shortFingerprint(section.home.fingerprint)
        }
        InfoRow {
            objectName: "infoCore"
            Layout.fillWidth: true
            label: "Çekirdek"
            value: section.home.coreError.length > 0 ? "kullanılamıyor" : "koravent-core v" + section.home.coreVersion
        }
    }
}
