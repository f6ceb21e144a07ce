// The session toolbar over the fullscreen remote screen: minimise, monitor, quality, peer identity, file
// send, chat, recording, remote commands and disconnect. Every item follows the controller; the dialogs
// it opens are loaded by file name and answer through `answered(result)`.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import Koravent

Rectangle {
    id: bar
    objectName: "toolbar"

    property QtObject controller
    // The widest the bar may get (the screen less 24).
    property real maxWidth: parent ? parent.width - 24 : 600

    signal minimizeRequested()
    signal toggleChatRequested()
    // A transient message for the screen's message bar.
    signal messageRequested(string text)

    // Permission bits granted by the host.
    readonly property int permControl: 2
    readonly property int permFiles: 4
    readonly property int permCommands: 32
    readonly property int permTunnel: 64

    readonly property int perms: controller ? controller.permissions : 0
    readonly property bool canControl: (perms & permControl) !== 0
    readonly property bool canSendFiles: (perms & permFiles) !== 0
    readonly property bool canCommand: (perms & permCommands) !== 0
    readonly property bool canTunnel: (perms & permTunnel) !== 0
    readonly property bool authGranted: controller ? controller.authGranted : false
    readonly property int monitorCount: controller ? controller.monitorCount : 0
    readonly property int selectedMonitor: controller ? controller.selectedMonitor : 0
    readonly property int qualityProfile: controller ? controller.qualityProfile : 0
    readonly property int identityStatus: controller ? controller.peerIdentityStatus : 0
    readonly property string peerDeviceId: controller && controller.peerDeviceId ? controller.peerDeviceId : ""
    readonly property QtObject transfer: controller ? controller.fileTransfer : null
    readonly property bool sending: transfer ? transfer.sending : false
    readonly property real sendProgress: transfer ? transfer.progress : 0
    readonly property int unreadChat: controller ? controller.unreadChat : 0
    readonly property bool recording: controller ? controller.recording : false
    readonly property bool privacy: controller ? controller.privacy : false
    readonly property int tunnelPort: controller && controller.tunnelOpen ? controller.tunnelPort : 0

    readonly property color dimmed: Qt.rgba(1, 1, 1, 0.35)
    readonly property color green: "#FF22C55E"
    readonly property color amber: "#FFF59E0B"
    readonly property color red: "#FFEF4444"
    readonly property color orange: "#FFFB923C"
    readonly property color lightBlue: "#FF7DD3FC"

    // The dialog open now, if any (for tests and to keep one at a time).
    readonly property alias dialog: dialogLoader.item

    function icon(name) {
        return Qt.resolvedUrl("assets/icons/" + name + ".svg")
    }

    function identityTip(status) {
        switch (status) {
        case 1: return "Kimlik doğrulandı  " + peerDeviceId
        case 2: return "Yeni cihaz (ilk kez) — güvenlik kodunu doğrula  " + peerDeviceId
        case 3: return "DİKKAT: cihaz kimliği değişti  " + peerDeviceId
        case 4: return "UYARI: kimlik doğrulanamadı — olası MITM"
        }
        return ""
    }

    // Opens one of the session dialogs by file name; `onAnswer(result)` runs once when it closes.
    function openDialog(file, properties, onAnswer) {
        dialogLoader.setSource(file, properties)
        const opened = dialogLoader.item
        if (!opened) {
            return
        }
        opened.answered.connect(function (result) {
            onAnswer(result)
            Qt.callLater(function () {
                if (dialogLoader.item === opened) {
                    dialogLoader.source = ""
                }
            })
        })
        opened.open()
    }

    function pressIdentity() {
        if (!controller) {
            return
        }
        const ctl = controller
        if (identityStatus === 2) {
            openDialog("SasConfirmDialog.qml", { sas: ctl.sas ? ctl.sas : "", peerId: peerDeviceId },
                       function (result) {
                           if (result === false) {
                               ctl.stop()
                           }
                       })
        } else if (identityStatus === 3 || identityStatus === 4) {
            openDialog("IdentityWarningDialog.qml", { controller: ctl }, function (result) {
                if (result === "disconnect") {
                    ctl.stop()
                } else if (result === "trust" && identityStatus === 3) {
                    ctl.acceptPeerIdentity()
                }
            })
        }
    }

    function chooseCommand(value) {
        if (!controller) {
            return
        }
        const ctl = controller
        switch (value) {
        case 100:
            ctl.privacy = !ctl.privacy
            return
        case 101:
            if (ctl.tunnelOpen) {
                ctl.closeTunnel()
                return
            }
            openDialog("TunnelDialog.qml", {}, function (result) {
                if (!result) {
                    return
                }
                const error = ctl.openTunnel(result.localPort, result.targetHost, result.targetPort)
                if (error) {
                    bar.messageRequested("Tünel açılamadı: " + error)
                }
            })
            return
        case 0:
        case 4:
            ctl.sendRemoteCommand(value)
            return
        case 1:
        case 2:
        case 3:
            openDialog("CommandConfirmDialog.qml", { command: value }, function (result) {
                if (result === true) {
                    ctl.sendRemoteCommand(value)
                }
            })
            return
        }
    }

    function sendChosenFile(url) {
        const text = url.toString()
        if (!controller || text.length === 0) {
            return
        }
        controller.sendFileAt(text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text)
    }

    function disconnectAndLeave() {
        if (controller) {
            controller.stop()
        }
        minimizeRequested()
    }

    width: items.width + 16
    height: items.height + 12
    radius: 28
    color: Qt.rgba(0, 0, 0, 0.6)

    Material.theme: Material.Dark

    // Unusable items stay hoverable (a disabled control gets no hover), so their tooltip says why.
    component BarButton: ToolButton {
        property string tip
        property color tint: "white"
        property bool usable: true
        signal activated()
        onClicked: if (usable) activated()
        icon.width: 22
        icon.height: 22
        icon.color: usable ? tint : bar.dimmed
        display: AbstractButton.IconOnly
        ToolTip.text: tip
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.delay: 400
    }

    Flow {
        id: items
        anchors.centerIn: parent
        width: Math.min(implicitRowWidth, bar.maxWidth - 16)
        spacing: 2

        // Everything in one row, before wrapping.
        readonly property real implicitRowWidth: {
            let total = 0
            let shown = 0
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (child.visible) {
                    total += child.implicitWidth
                    shown += 1
                }
            }
            return total + Math.max(0, shown - 1) * spacing
        }

        BarButton {
            objectName: "minimizeButton"
            icon.source: bar.icon("close_fullscreen")
            tip: "Küçült"
            onActivated: bar.minimizeRequested()
        }

        BarButton {
            id: monitorButton
            objectName: "monitorButton"
            visible: bar.monitorCount > 1
            usable: bar.canControl
            icon.source: bar.icon("desktop_windows")
            tip: bar.canControl ? "Ekran seç (" + (bar.selectedMonitor + 1) + "/" + bar.monitorCount + ")"
                                : "Kontrol izni verilmedi"
            onActivated: monitorMenu.popup(monitorButton, 0, -monitorMenu.implicitHeight - 4)

            Menu {
                id: monitorMenu
                objectName: "monitorMenu"
                Instantiator {
                    model: bar.monitorCount
                    delegate: MenuItem {
                        objectName: "monitorItem" + index
                        required property int index
                        text: "Ekran " + (index + 1)
                        icon.source: bar.icon(index === bar.selectedMonitor ? "check" : "desktop_windows")
                        onTriggered: if (bar.controller) bar.controller.selectMonitor(index)
                    }
                    onObjectAdded: (index, object) => monitorMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => monitorMenu.removeItem(object)
                }
            }
        }

        BarButton {
            id: qualityButton
            objectName: "qualityButton"
            icon.source: bar.icon("hd")
            tip: "Video kalitesi (" + SessionLabels.qualityLabel(bar.qualityProfile) + ")"
            onActivated: qualityMenu.popup(qualityButton, 0, -qualityMenu.implicitHeight - 4)

            Menu {
                id: qualityMenu
                objectName: "qualityMenu"
                Repeater {
                    model: 4
                    delegate: MenuItem {
                        required property int index
                        objectName: "qualityItem" + index
                        text: SessionLabels.qualityLabel(index)
                        icon.source: bar.icon(index === bar.qualityProfile ? "check" : "tune")
                        icon.color: index === bar.qualityProfile ? bar.green : Material.foreground
                        onTriggered: if (bar.controller) bar.controller.qualityProfile = index
                    }
                }
            }
        }

        BarButton {
            objectName: "identityButton"
            visible: bar.identityStatus !== 0
            // A verified peer has nothing to press.
            usable: bar.identityStatus >= 2
            icon.source: bar.icon(bar.identityStatus === 1 ? "identity_verified"
                                  : bar.identityStatus === 2 ? "shield_outline" : "identity_broken")
            tint: bar.identityStatus === 1 ? bar.green : bar.identityStatus === 2 ? bar.amber : bar.red
            icon.color: tint
            tip: bar.identityTip(bar.identityStatus)
            onActivated: bar.pressIdentity()
        }

        Item {
            objectName: "fileItem"
            implicitWidth: fileButton.implicitWidth
            implicitHeight: fileButton.implicitHeight
            width: implicitWidth
            height: implicitHeight

            BarButton {
                id: fileButton
                objectName: "fileButton"
                anchors.fill: parent
                visible: !bar.sending
                usable: bar.canSendFiles && !bar.sending
                icon.source: bar.icon("file_send")
                tip: bar.canSendFiles ? "Dosya gönder" : "Dosya transferi izni verilmedi"
                onActivated: filePicker.active = true
            }

            ProgressRing {
                objectName: "fileProgress"
                anchors.centerIn: parent
                visible: bar.sending
                width: 22
                height: 22
                progress: bar.sendProgress
                color: "white"
            }

            Loader {
                id: filePicker
                active: false
                sourceComponent: FileDialog {
                    fileMode: FileDialog.OpenFile
                    onAccepted: {
                        bar.sendChosenFile(selectedFile)
                        filePicker.active = false
                    }
                    onRejected: filePicker.active = false
                    Component.onCompleted: open()
                }
            }
        }

        Item {
            objectName: "chatItem"
            implicitWidth: chatButton.implicitWidth
            implicitHeight: chatButton.implicitHeight
            width: implicitWidth
            height: implicitHeight

            BarButton {
                id: chatButton
                objectName: "chatButton"
                anchors.fill: parent
                icon.source: bar.icon("chat_toggle")
                tip: "Sohbet"
                onActivated: bar.toggleChatRequested()
            }

            Rectangle {
                objectName: "chatBadge"
                visible: bar.unreadChat > 0
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 4
                height: 16
                width: Math.max(16, badgeText.implicitWidth + 8)
                radius: 8
                color: bar.red

                Label {
                    id: badgeText
                    objectName: "chatBadgeText"
                    anchors.centerIn: parent
                    text: bar.unreadChat
                    color: "white"
                    font.pixelSize: 10
                    font.weight: Font.Bold
                }
            }
        }

        BarButton {
            objectName: "recordButton"
            icon.source: bar.icon(bar.recording ? "stop" : "fiber_manual_record")
            tint: bar.recording ? bar.red : "white"
            tip: bar.recording ? "Kaydı durdur" : "Oturumu kaydet"
            onActivated: if (bar.controller) bar.controller.toggleRecording()
        }

        BarButton {
            id: commandButton
            objectName: "commandButton"
            usable: bar.authGranted
            icon.source: bar.icon("power_settings_new")
            tip: bar.authGranted ? "Uzak sistem komutu" : "Uzak sistem komutu (yetki bekleniyor)"
            onActivated: commandMenu.popup(commandButton, 0, -commandMenu.implicitHeight - 4)

            Menu {
                id: commandMenu
                objectName: "commandMenu"
                width: 240

                MenuItem {
                    objectName: "command100"
                    text: "Gizlilik ekranı"
                    enabled: bar.canCommand
                    icon.source: bar.icon(bar.privacy ? "check" : "visibility_off")
                    icon.color: bar.privacy ? bar.lightBlue : Material.foreground
                    onTriggered: bar.chooseCommand(100)
                }
                MenuItem {
                    id: tunnelItem
                    objectName: "command101"
                    text: "TCP tüneli"
                    enabled: bar.canTunnel
                    icon.source: bar.icon("swap_horiz")
                    icon.color: bar.tunnelPort > 0 ? bar.lightBlue : Material.foreground
                    onTriggered: bar.chooseCommand(101)

                    Label {
                        objectName: "tunnelPortLabel"
                        visible: bar.tunnelPort > 0
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: bar.tunnelPort
                        color: bar.lightBlue
                    }
                }
                MenuItem {
                    objectName: "command0"
                    text: "Kilitle"
                    enabled: bar.canCommand
                    icon.source: bar.icon("lock")
                    onTriggered: bar.chooseCommand(0)
                }
                MenuItem {
                    objectName: "command4"
                    text: "Uyut"
                    enabled: bar.canCommand
                    icon.source: bar.icon("bedtime")
                    onTriggered: bar.chooseCommand(4)
                }
                MenuItem {
                    objectName: "command1"
                    text: "Oturumu kapat"
                    enabled: bar.canCommand
                    icon.source: bar.icon("log_off")
                    onTriggered: bar.chooseCommand(1)
                }
                MenuItem {
                    objectName: "command2"
                    text: "Yeniden başlat"
                    enabled: bar.canCommand
                    icon.source: bar.icon("restart_alt")
                    icon.color: bar.orange
                    onTriggered: bar.chooseCommand(2)
                }
                MenuItem {
                    objectName: "command3"
                    text: "Kapat"
                    enabled: bar.canCommand
                    icon.source: bar.icon("power_settings_new")
                    icon.color: bar.red
                    onTriggered: bar.chooseCommand(3)
                }
            }
        }

        BarButton {
            objectName: "toolbarDisconnectButton"
            icon.source: bar.icon("power_settings_new")
            tint: bar.red
            tip: "Bağlantıyı kes"
            onActivated: bar.disconnectAndLeave()
        }
    }

    Loader {
        id: dialogLoader
        objectName: "dialogLoader"
    }
}
