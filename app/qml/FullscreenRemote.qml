// The fullscreen remote screen over the home window: the letterboxed remote picture, the input capture
// area over it, the session toolbar, the file transfer banner and the chat panel. It emits closed() when
// the user leaves it (minimise, disconnect) and when the session has ended; a reconnect keeps it open.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import KoraventMedia
import Koravent

Rectangle {
    id: screen
    objectName: "fullscreenRemote"

    property var handleAddress: null
    property QtObject controller
    property bool chatOpen: false

    signal closed()

    readonly property QtObject transfer: controller ? controller.fileTransfer : null
    readonly property string transferStatus: transfer && transfer.status ? transfer.status : ""
    // idle or closed: the session is over, nothing is left to show or control.
    readonly property bool sessionOver: controller ? controller.state === 0 || controller.state === 7 : false

    property bool _left: false

    function leave() {
        if (_left) {
            return
        }
        _left = true
        closed()
    }

    function toggleChat() {
        chatOpen = !chatOpen
        if (chatOpen && controller) {
            controller.markChatRead()
        }
    }

    function showMessage(text) {
        messageText.text = text
        messageBar.visible = true
        messageTimer.restart()
    }

    onSessionOverChanged: if (sessionOver) leave()

    color: "black"

    Component.onCompleted: {
        if (controller) {
            // The new surface gets a full picture at once.
            controller.requestKeyframe()
        }
        if (sessionOver) {
            leave()
        }
    }

    KoraventRemoteView {
        objectName: "remotePicture"
        anchors.fill: parent
        handleAddress: screen.handleAddress
        placeholder: Component {
            Rectangle { color: "black" }
        }
        onSurfaceCreated: textureId => {
            if (screen.controller) {
                screen.controller.attachRemoteSurface(textureId)
            }
        }
        onVideoSize: size => {
            if (screen.controller) {
                screen.controller.setRemoteVideoSize(size)
            }
        }
    }

    DesktopRemoteControl {
        id: capture
        objectName: "remoteControl"
        anchors.fill: parent
        controller: screen.controller
    }

    Toolbar {
        id: toolbar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        maxWidth: screen.width - 24
        controller: screen.controller
        onMinimizeRequested: screen.leave()
        onToggleChatRequested: screen.toggleChat()
        onMessageRequested: text => screen.showMessage(text)
    }

    Rectangle {
        objectName: "transferBanner"
        visible: screen.transferStatus.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 12
        width: Math.min(bannerRow.implicitWidth + 28, screen.width - 24)
        height: bannerRow.implicitHeight + 14
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.72)

        Row {
            id: bannerRow
            anchors.centerIn: parent
            spacing: 8
            IconImage {
                anchors.verticalCenter: parent.verticalCenter
                source: Qt.resolvedUrl("assets/icons/description.svg")
                sourceSize: Qt.size(18, 18)
                color: "white"
            }
            Label {
                objectName: "transferBannerText"
                anchors.verticalCenter: parent.verticalCenter
                text: screen.transferStatus
                color: "white"
                elide: Text.ElideRight
            }
        }
    }

    Loader {
        objectName: "chatLoader"
        active: screen.chatOpen
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.topMargin: 60
        anchors.rightMargin: 12
        anchors.bottomMargin: 88
        width: item ? item.implicitWidth > 0 ? item.implicitWidth : 300 : 300
        sourceComponent: ChatPanel {
            controller: screen.controller
            onCloseRequested: screen.chatOpen = false
        }
    }

    Rectangle {
        id: messageBar
        objectName: "messageBar"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: toolbar.top
        anchors.bottomMargin: 12
        width: Math.min(messageText.implicitWidth + 32, screen.width - 24)
        height: messageText.implicitHeight + 20
        radius: 8
        color: "#FF323232"

        Label {
            id: messageText
            objectName: "messageText"
            anchors.centerIn: parent
            width: parent.width - 32
            wrapMode: Text.Wrap
            color: "white"
        }

        Timer {
            id: messageTimer
            interval: 4000
            onTriggered: messageBar.visible = false
        }
    }
}
