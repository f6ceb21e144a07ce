// The connect section: update banner, quick connect, hosts found on the LAN, then the recently used
// saved devices or, with nothing to list, how to connect.
import QtQuick
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: section
    objectName: "connectSection"

    required property Item home
    readonly property var entries: home.addressBook ? home.addressBook.entries : []
    readonly property var hosts: home.discoveredHosts || []
    readonly property bool hasAddress: home.addressInput ? HomeLogic.hasText(home.addressInput.text) : false
    readonly property string newVersion: home.updater ? home.updater.availableVersion : ""

    spacing: 0

    // Update banner
    Rectangle {
        objectName: "updateBanner"
        visible: section.newVersion.length > 0
        Layout.fillWidth: true
        Layout.bottomMargin: 18
        implicitHeight: bannerRow.implicitHeight + 20
        radius: 12
        color: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.12)
        border.width: 1
        border.color: HomeLogic.withAlpha(KoraventTheme.scheme.primary, 0.40)
        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 10
            spacing: 12
            MaterialIcon {
                name: "system_update"
                size: 22
                color: KoraventTheme.scheme.primary
            }
            Text {
                objectName: "updateText"
                Layout.fillWidth: true
                textFormat: Text.StyledText
                text: "Yeni sürüm mevcut: <b>" + section.newVersion.replace(/&/g, "&amp;").replace(/</g, "&lt;") + "</b>"
                font.pointSize: 13.5 * 0.75 // 13.5 px at 96 dpi
                color: KoraventTheme.scheme.onSurface
                wrapMode: Text.Wrap
            }
            HomeButton {
                objectName: "downloadButton"
                text: "İndir"
                onClicked: section.home.updater.openDownload()
            }
        }
    }

    // Quick connect
    HomeCard {
        Layout.fillWidth: true
        CardTitle { text: "Hızlı bağlan" }
        HomeField {
            objectName: "addressField"
            Layout.fillWidth: true
            input: section.home.addressInput
            placeholderText: "Cihaz ID, IP:port veya destek kodu"
            icon: "tag"
            enabled: section.home.coreReady
            onSubmitted: section.home.connectRequested()
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            HomeField {
                objectName: "passwordField"
                Layout.fillWidth: true
                input: section.home.passwordInput
                placeholderText: "Parola (gözetimsiz — opsiyonel)"
                icon: "key"
                obscure: true
                enabled: section.home.coreReady
                onSubmitted: section.home.connectRequested()
            }
            HomeField {
                objectName: "codeField"
                Layout.preferredWidth: 150
                input: section.home.codeInput
                placeholderText: "2FA kodu"
                icon: "shield"
                number: true
                enabled: section.home.coreReady
                onSubmitted: section.home.connectRequested()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 2
            spacing: 10
            HomeButton {
                objectName: "connectButton"
                text: "Bağlan"
                iconName: "play_arrow"
                buttonHeight: 44
                cornerRadius: 12
                enabled: section.home.coreReady && section.hasAddress
                onClicked: section.home.connectRequested()
            }
            HomeButton {
                objectName: "saveButton"
                visible: section.hasAddress
                kind: "text"
                text: "Kaydet"
                iconName: "bookmark_add"
                onClicked: section.home.saveDeviceRequested()
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "İnternet üzerinden ID → sinyal sunucusu Ayarlar'da"
                font.pointSize: 11.5 * 0.75 // 11.5 px at 96 dpi
                color: KoraventTheme.textFaint
                elide: Text.ElideLeft
                Layout.maximumWidth: 320
            }
        }
    }

    // Hosts on this network
    CardTitle {
        visible: section.hosts.length > 0
        Layout.topMargin: 24
        Layout.bottomMargin: 12
        text: "Aynı ağda bulunanlar"
    }
    Flow {
        visible: section.hosts.length > 0
        Layout.fillWidth: true
        spacing: 12
        Repeater {
            model: section.hosts
            delegate: DeviceCard {
                required property var modelData
                objectName: "discoveredCard"
                icon: "wifi_tethering"
                name: modelData.name
                detail: modelData.host + ":" + modelData.port
                badge: "LAN"
                enabled: section.home.coreReady
                onTapped: section.home.connectToRequested(modelData.host + ":" + modelData.port)
            }
        }
    }

    // Saved devices
    RowLayout {
        visible: section.entries.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 24
        Layout.bottomMargin: 8
        CardTitle {
            Layout.fillWidth: true
            text: "Son bağlanılanlar"
        }
        HomeButton {
            objectName: "manageAllButton"
            kind: "text"
            text: "Tümünü yönet"
            onClicked: section.home.section = "kayitli"
        }
    }
    Flow {
        visible: section.entries.length > 0
        Layout.fillWidth: true
        spacing: 12
        Repeater {
            model: section.entries
            delegate: DeviceCard {
                required property var modelData
                objectName: "recentCard"
                icon: HomeLogic.osIcon(modelData.name)
                name: modelData.name
                detail: modelData.address
                badge: HomeLogic.addressKind(modelData.address)
                enabled: section.home.coreReady
                onTapped: section.home.connectToRequested(modelData.address)
            }
        }
    }

    ConnectHelpCard {
        objectName: "helpCard"
        visible: section.entries.length === 0 && section.hosts.length === 0
        Layout.fillWidth: true
        Layout.topMargin: 24
    }
}
