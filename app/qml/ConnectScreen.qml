// ConnectScreen: the only screen of the app. Its controller loads the core once the screen is up and owns
// the session; the screen hands the controller's values and operations to the home window, and opens the
// dialogs, the snack bar and the fullscreen remote view the controller asks for.
import QtQuick
import QtQuick.Controls
import Koravent

Item {
    id: screen
    objectName: "connectScreen"

    property bool autoHost: false
    readonly property alias controller: screenController

    ConnectScreenController {
        id: screenController
        objectName: "connectController"
        autoHost: screen.autoHost
    }

    Component.onCompleted: Qt.callLater(screenController.loadCoreInfo)

    Component {
        id: hostingStageView
        HostingStage {
            controller: screenController.session
            extraViewers: screenController.session ? screenController.session.viewerCount : 0
        }
    }
    Component {
        id: minimizedView
        MinimizedRemote {}
    }
    Component {
        id: expandableView
        ExpandableRemote {
            handleAddress: screenController.handleAddress
            controller: screenController.session
            onExpandRequested: screenController.openFullscreen(screenController.handleAddress)
        }
    }

    DesktopHome {
        id: home
        anchors.fill: parent

        deviceId: screenController.formattedDeviceId
        fingerprint: screenController.fingerprint
        coreVersion: screenController.coreVersion
        coreError: screenController.coreError
        sessionState: screenController.sessionState
        lanAddress: screenController.lanAddress
        coreReady: screenController.coreLoaded
        hosting: screenController.hosting
        peerLabel: screenController.peerLabel
        lastError: screenController.lastError
        reconnectAttempt: screenController.reconnectAttempt
        addressInput: screenController.addressInput
        passwordInput: screenController.passwordInput
        codeInput: screenController.codeInput
        serverInput: screenController.serverInput
        discoveredHosts: screenController.discoveredHosts
        addressBook: screenController.addressBook
        updater: screenController.updater
        supportCode: screenController.supportCode
        unattendedSet: screenController.unattendedSet
        multiViewer: screenController.multiViewer
        totpEnabled: screenController.totpEnabled
        totpSecret: screenController.totpSecret
        remoteView: screenController.remoteView === ConnectScreenController.HostingStage ? hostingStageView
                    : screenController.remoteView === ConnectScreenController.Minimized ? minimizedView
                    : expandableView

        onConnectRequested: screenController.connectSmart(screenController.addressInput.text)
        onConnectToRequested: (address) => screenController.connectTo(address)
        onSaveDeviceRequested: screenController.saveCurrentDevice()
        onWakeMacRequested: (mac) => screenController.wakeMac(mac)
        onHostLanRequested: screenController.startHost()
        onHostRelayRequested: screenController.hostRelay()
        onSupportCodeRequested: screenController.getSupportCode()
        onSetUnattendedPasswordRequested: screenController.setUnattendedPassword()
        onMultiViewerToggled: (value) => screenController.multiViewer = value
        onEnable2faRequested: screenController.enable2fa()
        onDisable2faRequested: screenController.disable2fa()
        onEndSessionRequested: screenController.disconnect()
        onWakeOnLanRequested: screenController.showWakeOnLanDialog()
    }

    Loader {
        id: fullscreenLoader
        objectName: "fullscreenLoader"
        property var handle: null
        // The view is released after its closed() handler has returned, never from inside it.
        function release() { active = false }
        anchors.fill: parent
        z: 10
        active: false
        sourceComponent: FullscreenRemote {
            handleAddress: fullscreenLoader.handle
            controller: screenController.session
            onClosed: {
                screenController.fullscreenClosed()
                Qt.callLater(fullscreenLoader.release)
            }
        }
    }

    AuthPromptDialog {
        id: authPrompt
        onAnswered: (result) => screenController.authPromptAnswered(result === true, perms, alwaysAllow)
    }

    UnattendedPasswordDialog {
        id: passwordDialog
        onAnswered: (result) => screenController.unattendedPasswordAnswered(result)
    }

    SaveDeviceDialog {
        id: saveDialog
        onAnswered: (result) => {
            if (result === true) {
                screenController.saveDeviceAnswered(address, name, mac)
            }
        }
    }

    WakeOnLanDialog {
        id: wakeDialog
        onWakeRequested: (mac) => screenController.wakeFromDialog(mac)
    }

    SnackBar {
        id: snackBar
    }

    Connections {
        target: screenController
        function onSnackBarRequested(text, durationMs) { snackBar.show(text, durationMs) }
        function onUnattendedPasswordDialogRequested(current) {
            passwordDialog.initialText = current
            passwordDialog.open()
        }
        function onSaveDeviceDialogRequested(address, name) {
            saveDialog.address = address
            saveDialog.initialName = name
            saveDialog.open()
        }
        function onWakeOnLanDialogRequested() { wakeDialog.open() }
        function onAuthPromptRequested(prompt) {
            authPrompt.peerId = prompt.peerId
            authPrompt.statusText = prompt.statusText
            authPrompt.warning = prompt.warning
            authPrompt.offerAlwaysAllow = prompt.offerAlwaysAllow
            authPrompt.perms = 127
            authPrompt.alwaysAllow = false
            authPrompt.open()
        }
        function onFullscreenRequested(handleAddress) {
            fullscreenLoader.handle = handleAddress
            fullscreenLoader.active = true
        }
    }
}
