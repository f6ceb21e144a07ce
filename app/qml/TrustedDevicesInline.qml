// The trusted devices panel: devices admitted without password or approval, each removable.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: panel
    objectName: "trustedDevicesInline"

    readonly property TrustedDevicesModel model: TrustedDevicesModel {}

    spacing: 10

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: KoraventTheme.textMuted
        text: "Buradaki cihazlar gözetimsiz (parola/onay istemeden) bağlanabilir. İlk bağlantıda \"her zaman izin ver\" seçilirse cihaz eklenir."
    }
    BusyIndicator {
        objectName: "trustedLoading"
        visible: panel.model.loading
        running: visible
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
    }
    InlineEmpty {
        objectName: "trustedEmpty"
        visible: !panel.model.loading && panel.model.devices.length === 0
        Layout.fillWidth: true
        icon: "devices"
        title: "Güvenilen cihaz yok"
        text: "Bir bağlantıyı onaylarken \"her zaman izin ver\" ile eklenir."
    }
    Repeater {
        model: panel.model.loading ? [] : panel.model.devices
        delegate: IdRow {
            required property var modelData
            objectName: "trustedRow"
            Layout.fillWidth: true
            iconColor: "#10B981"
            icon: "verified_user"
            title: modelData.label.length > 0 ? modelData.label : "ID " + modelData.deviceId
            sub: modelData.label.length > 0 ? "ID " + modelData.deviceId : "Parolasız erişim"
            onRemoveRequested: panel.model.revoke(modelData.deviceId)
        }
    }
}
