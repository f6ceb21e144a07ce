// The attended connection request: who asks, how sure we are of them, which permissions to give and,
// for a device whose identity is known, whether to let it in without a password from now on. Answers
// true for "İzin ver" and false for "Reddet"; it cannot be dismissed by a press outside. The opener
// reads `perms` and `alwaysAllow` with the answer (viewing, bit 1, is always added there).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Koravent

SessionDialogBase {
    id: dialog
    objectName: "authPromptDialog"

    property string peerId: ""
    property string statusText: ""
    property bool warning: false
    property bool offerAlwaysAllow: false
    property int perms: 127
    property bool alwaysAllow: false

    readonly property var permissionChips: [
        { label: "Kontrol", bit: 2 },
        { label: "Pano", bit: 8 },
        { label: "Dosya", bit: 4 },
        { label: "Ses", bit: 16 },
        { label: "Komut", bit: 32 },
        { label: "Tünel", bit: 64 }
    ]

    function setPermission(bit, selected) {
        perms = selected ? (perms | bit) : (perms & ~bit)
    }

    title: "Bağlantı isteği"
    closePolicy: Popup.NoAutoClose

    header: RowLayout {
        spacing: 10
        PanelIcon {
            Layout.leftMargin: 24
            Layout.topMargin: 22
            name: "shield"
            size: 26
            color: KoraventTheme.scheme.primary
        }
        Label {
            Layout.topMargin: 22
            Layout.rightMargin: 24
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: 20
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
    }

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            objectName: "authPromptText"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: KoraventTheme.textMuted
            text: "Bir cihaz bu bilgisayara uzaktan erişmek istiyor. İzin verirsen ekranını görüp kontrol edebilir."
        }

        RowLayout {
            objectName: "authPromptPeerRow"
            visible: dialog.peerId.length > 0
            Layout.fillWidth: true
            spacing: 8
            PanelIcon {
                name: dialog.warning ? "gpp_bad" : "verified_user"
                size: 20
                color: dialog.warning ? "#E5484D" : "#2EB67D"
            }
            Label {
                objectName: "authPromptPeer"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Cihaz " + dialog.peerId + " — " + dialog.statusText
                color: dialog.warning ? "#E5484D" : KoraventTheme.scheme.onSurface
            }
        }

        RowLayout {
            objectName: "alwaysAllowRow"
            visible: dialog.offerAlwaysAllow
            Layout.fillWidth: true
            spacing: 4
            CheckBox {
                objectName: "alwaysAllowBox"
                checked: dialog.alwaysAllow
                onToggled: dialog.alwaysAllow = checked
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Bu cihaza her zaman izin ver (parolasız)"
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: KoraventTheme.textMuted
                    text: "Sonraki bağlantılar kriptografik kimlikle otomatik açılır."
                }
            }
        }

        Label {
            Layout.fillWidth: true
            text: "İzinler (ekranı görme her zaman açık)"
            font.weight: Font.DemiBold
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: dialog.permissionChips
                delegate: Button {
                    required property var modelData
                    objectName: "permissionChip" + modelData.bit
                    text: modelData.label
                    checkable: false
                    checked: (dialog.perms & modelData.bit) !== 0
                    highlighted: checked
                    flat: !checked
                    onClicked: dialog.setPermission(modelData.bit, !checked)
                }
            }
        }
    }

    footer: DialogActions {
        Button {
            objectName: "denyButton"
            text: "Reddet"
            flat: true
            onClicked: dialog.finish(false)
        }
        Button {
            objectName: "allowButton"
            text: "İzin ver"
            highlighted: true
            onClicked: dialog.finish(true)
        }
    }
}
