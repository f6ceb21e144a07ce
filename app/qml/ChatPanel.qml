// ChatPanel: the viewer's chat, floating over the fullscreen remote screen. Reads the session's chat and
// sends through the controller; keeps only the text being typed. Marking the chat read is the opener's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Rectangle {
    id: panel
    objectName: "chatPanel"

    property QtObject controller
    signal closeRequested()

    readonly property var _chat: controller ? controller.chat : []

    width: 300
    implicitWidth: 300
    implicitHeight: 420
    radius: 16
    color: Qt.rgba(0, 0, 0, 0.82)

    function send() {
        const text = messageField.text.trim()
        if (text.length === 0 || !controller) {
            return
        }
        controller.sendChat(text)
        messageField.clear()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            spacing: 8
            PanelIcon { name: "chat_bubble"; size: 18; color: "white" }
            Label {
                Layout.fillWidth: true
                text: "Sohbet"
                font.pixelSize: 14
                color: "white"
            }
            ToolButton {
                objectName: "closeChatButton"
                implicitWidth: 32
                implicitHeight: 32
                contentItem: PanelIcon { name: "close"; size: 18; color: "white" }
                ToolTip.visible: hovered
                ToolTip.text: "Sohbeti kapat"
                onClicked: panel.closeRequested()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.24)
        }

        ListView {
            id: chatList
            objectName: "chatList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: panel._chat
            // The newest message stays in view: after every rebuild, once drawn, jump to the end.
            onCountChanged: Qt.callLater(chatList.positionViewAtEnd)
            onModelChanged: Qt.callLater(chatList.positionViewAtEnd)
            delegate: Item {
                required property var modelData
                width: chatList.width
                implicitHeight: bubble.height
                Rectangle {
                    id: bubble
                    objectName: modelData.mine ? "mineBubble" : "peerBubble"
                    anchors.right: modelData.mine ? parent.right : undefined
                    anchors.left: modelData.mine ? undefined : parent.left
                    width: Math.min(bubbleText.implicitWidth + 24, chatList.width * 0.85)
                    height: bubbleText.implicitHeight + 16
                    radius: 12
                    color: modelData.mine ? KoraventTheme.scheme.primary : Qt.rgba(1, 1, 1, 0.24)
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
                        color: "white"
                    }
                }
            }
        }

        RowLayout {
            spacing: 6
            TextField {
                id: messageField
                objectName: "messageField"
                Layout.fillWidth: true
                placeholderText: "Mesaj yaz…"
                placeholderTextColor: Qt.rgba(1, 1, 1, 0.38)
                color: "white"
                font.pixelSize: 13
                leftPadding: 14
                rightPadding: 14
                EnterKey.type: Qt.EnterKeySend
                background: Rectangle {
                    implicitHeight: 40
                    radius: 20
                    color: Qt.rgba(1, 1, 1, 0.10)
                }
                onAccepted: panel.send()
            }
            ToolButton {
                objectName: "sendButton"
                implicitWidth: 40
                implicitHeight: 40
                contentItem: PanelIcon { name: "send"; size: 20; color: KoraventTheme.scheme.primary }
                ToolTip.visible: hovered
                ToolTip.text: "Mesaj gönder"
                onClicked: panel.send()
            }
        }
    }
}
