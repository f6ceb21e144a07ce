// The audit log panel: the newest events (who connected, when, what was decided), export and clear.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: panel
    objectName: "auditLogInline"

    readonly property AuditLogModel model: AuditLogModel {}
    readonly property color red: "#E5484D"
    readonly property color green: "#10B981"

    function auditLabel(kind) {
        switch (kind) {
        case "peer_connected": return "Bağlandı"
        case "auth_granted": return "Erişim verildi"
        case "auth_denied": return "Erişim reddedildi"
        case "access_blocked": return "Engellendi"
        case "session_end": return "Oturum bitti"
        }
        return kind
    }
    function iconOf(kind) {
        if (kind.indexOf("granted") >= 0 || kind === "peer_connected") return "check_circle"
        if (kind.indexOf("denied") >= 0 || kind.indexOf("blocked") >= 0) return "block"
        if (kind.indexOf("end") >= 0) return "logout"
        return "notifications_active"
    }
    function iconColorOf(kind) {
        switch (iconOf(kind)) {
        case "check_circle": return green
        case "block": return red
        case "logout": return KoraventTheme.textMuted
        }
        return KoraventTheme.scheme.primary
    }
    function subOf(event) {
        const parts = []
        if (event.peer.length > 0) parts.push("ID " + event.peer)
        if (event.detail.length > 0) parts.push(event.detail)
        return parts.join(" · ")
    }

    spacing: 8

    BusyIndicator {
        objectName: "auditLoading"
        visible: panel.model.loading
        running: visible
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
    }
    InlineEmpty {
        objectName: "auditEmpty"
        visible: !panel.model.loading && panel.model.events.length === 0
        Layout.fillWidth: true
        icon: "history"
        title: "Kayıt yok"
        text: "Bağlantı olayları burada listelenir."
    }
    Repeater {
        model: panel.model.loading ? [] : panel.model.events.slice(0, 30)
        delegate: Rectangle {
            required property var modelData
            objectName: "auditRow"
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight + 16
            radius: 10
            color: KoraventTheme.fieldFill
            RowLayout {
                id: row
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 12
                PanelIcon {
                    objectName: "auditIcon"
                    property string kindIcon: panel.iconOf(modelData.kind)
                    name: kindIcon
                    size: 20
                    color: panel.iconColorOf(modelData.kind)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Label {
                        objectName: "auditTitle"
                        Layout.fillWidth: true
                        text: panel.auditLabel(modelData.kind)
                        font.weight: Font.DemiBold
                        font.pixelSize: 13
                        color: KoraventTheme.scheme.onSurface
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "auditSub"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: panel.subOf(modelData)
                        font.pixelSize: 12
                        color: KoraventTheme.textFaint
                        elide: Text.ElideRight
                    }
                }
                Label {
                    objectName: "auditTime"
                    visible: text.length > 0
                    text: modelData.time
                    font.pixelSize: 12
                    color: KoraventTheme.textMuted
                }
            }
        }
    }
    RowLayout {
        spacing: 8
        PanelButton {
            objectName: "exportButton"
            kind: PanelButton.Plain
            iconName: "download"
            text: "Dışa aktar"
            onClicked: panel.model.exportLog()
        }
        Item { Layout.fillWidth: true }
        PanelButton {
            objectName: "clearButton"
            kind: PanelButton.Plain
            tint: panel.red
            iconName: "delete"
            text: "Temizle"
            onClicked: panel.model.clear()
        }
    }
}
