// HostingStage: what the sharing device shows while a viewer is connected — the sharing notice, the
// extra viewers, the file line with its send button, and the session's chat with an input. Messages
// live in the controller; this view keeps only the text being typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Shapes
import Koravent

PanelBox {
    id: stage
    objectName: "hostingStage"

    property QtObject controller
    property int extraViewers: 0

    readonly property var _chat: controller ? controller.chat : []
    readonly property QtObject _transfer: controller ? controller.fileTransfer : null

    radius: 20

    function send() {
        const text = messageField.text.trim()
        if (text.length === 0 || !controller) {
            return
        }
        controller.sendChat(text)
        messageField.clear()
    }

    function sendChosenFile(url) {
        const text = url.toString()
        if (!controller || text.length === 0) {
            return
        }
        controller.sendFileAt(text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        RowLayout {
            spacing: 12
            PanelIcon {
                name: "screen_share"
                size: 40
                color: KoraventTheme.scheme.primary
            }
            Label {
                Layout.fillWidth: true
                text: "Ekranınız paylaşılıyor"
                font.pixelSize: 17
                font.bold: true
                color: KoraventTheme.scheme.onSurface
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "extraViewersChip"
            visible: stage.extraViewers > 0
            implicitWidth: chipRow.implicitWidth + 20
            implicitHeight: chipRow.implicitHeight + 10
            radius: height / 2
            color: Qt.rgba(KoraventTheme.scheme.primary.r, KoraventTheme.scheme.primary.g,
                           KoraventTheme.scheme.primary.b, 0.14)
            RowLayout {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6
                PanelIcon { name: "group"; size: 16; color: KoraventTheme.scheme.primary }
                Label {
                    objectName: "extraViewersText"
                    text: "+" + stage.extraViewers + " ek izleyici"
                    font.pixelSize: 12
                    color: KoraventTheme.scheme.primary
                }
            }
        }

        RowLayout {
            spacing: 8
            Label {
                objectName: "fileLine"
                Layout.fillWidth: true
                text: stage._transfer && stage._transfer.status.length > 0 ? stage._transfer.status
                                                                          : "Dosya al/gönder"
                font.pixelSize: 12
                color: KoraventTheme.textMuted
                elide: Text.ElideRight
            }
            Item {
                id: ring
                objectName: "fileProgress"
                visible: stage._transfer !== null && stage._transfer.sending
                implicitWidth: 20
                implicitHeight: 20
                readonly property real progress: stage._transfer ? stage._transfer.progress : 0
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        fillColor: "transparent"
                        strokeColor: Qt.rgba(KoraventTheme.scheme.primary.r, KoraventTheme.scheme.primary.g,
                                             KoraventTheme.scheme.primary.b, 0.25)
                        strokeWidth: 2.5
                        PathAngleArc { centerX: 10; centerY: 10; radiusX: 8.75; radiusY: 8.75; startAngle: 0; sweepAngle: 360 }
                    }
                    ShapePath {
                        fillColor: "transparent"
                        strokeColor: KoraventTheme.scheme.primary
                        strokeWidth: 2.5
                        capStyle: ShapePath.RoundCap
                        PathAngleArc {
                            centerX: 10; centerY: 10; radiusX: 8.75; radiusY: 8.75
                            startAngle: -90
                            sweepAngle: 360 * Math.max(0, Math.min(1, ring.progress))
                        }
                    }
                }
            }
            ToolButton {
                objectName: "sendFileButton"
                visible: !(stage._transfer && stage._transfer.sending)
                enabled: stage.controller !== null
                implicitWidth: 36
                implicitHeight: 36
                contentItem: PanelIcon { name: "upload"; size: 20; color: KoraventTheme.scheme.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Dosya gönder"
                onClicked: filePicker.active = true
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: KoraventTheme.hairline
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "chatEmpty"
                anchors.centerIn: parent
                visible: stage._chat.length === 0
                text: "Sohbet mesajları burada görünür"
                font.pixelSize: 12
                color: KoraventTheme.textMuted
            }

            // Newest at the bottom, and the list hugs the bottom edge while it is short.
            ListView {
                id: chatList
                objectName: "chatList"
                anchors.fill: parent
                visible: stage._chat.length > 0
                clip: true
                spacing: 6
                verticalLayoutDirection: ListView.BottomToTop
                model: stage._chat.slice().reverse()
                delegate: Item {
                    required property var modelData
                    width: chatList.width
                    implicitHeight: bubble.height
                    Rectangle {
                        id: bubble
                        objectName: modelData.mine ? "mineBubble" : "peerBubble"
                        anchors.right: modelData.mine ? parent.right : undefined
                        anchors.left: modelData.mine ? undefined : parent.left
                        width: Math.min(bubbleText.implicitWidth + 24, chatList.width * 0.8)
                        height: bubbleText.implicitHeight + 16
                        radius: 12
                        color: modelData.mine ? KoraventTheme.scheme.primaryContainer
                                              : KoraventTheme.scheme.surfaceContainerHighest
                        Text {
                            id: bubbleText
                            objectName: "bubbleText"
                            anchors.fill: parent
                            anchors.margins: 8
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            text: modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: KoraventTheme.scheme.onSurface
                        }
                    }
                }
            }
        }

        RowLayout {
            spacing: 8
            TextField {
                id: messageField
                objectName: "messageField"
                Layout.fillWidth: true
                placeholderText: "Mesaj yaz…"
                font.pixelSize: 13
                onAccepted: stage.send()
            }
            ToolButton {
                objectName: "sendButton"
                implicitWidth: 40
                implicitHeight: 40
                contentItem: PanelIcon { name: "send"; size: 20; color: KoraventTheme.scheme.primary }
                onClicked: stage.send()
            }
        }
    }

    Loader {
        id: filePicker
        active: false
        sourceComponent: FileDialog {
            fileMode: FileDialog.OpenFile
            onAccepted: {
                stage.sendChosenFile(selectedFile)
                filePicker.active = false
            }
            onRejected: filePicker.active = false
        }
        onLoaded: item.open()
    }
}
