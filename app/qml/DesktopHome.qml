// DesktopHome: the main window — the sidebar at the left, at the right a header (title, subtitle,
// session chip, "Bitir" during a session) over the selected section or, during a session, the session
// panel. A view only: every value comes from the connect screen and every action goes back to it as a
// signal. Its own state is the selected section and whether the server field is being edited.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

Item {
    id: desk
    objectName: "desktopHome"

    property string deviceId: "—"
    property string fingerprint: ""
    property string coreVersion: "—"
    property string coreError: ""
    property int sessionState: 0
    property string lanAddress: ""
    property bool coreReady: false
    property bool hosting: false
    property string peerLabel: ""
    property string lastError: ""
    property int reconnectAttempt: 0
    property TextInputModel addressInput
    property TextInputModel passwordInput
    property TextInputModel codeInput
    property TextInputModel serverInput
    property var discoveredHosts: []
    property QtObject addressBook
    property QtObject updater
    property string supportCode: ""
    property bool unattendedSet: false
    property bool multiViewer: false
    property bool totpEnabled: false
    property string totpSecret: ""
    property Component remoteView

    // Window state: the selected section (a key of HomeLogic.sections) and the server field's edit mode.
    property string section: "baglan"
    property bool editingServer: false
    readonly property bool inSession: HomeLogic.sessionInProgress(sessionState)

    signal connectRequested()
    signal connectToRequested(string address)
    signal saveDeviceRequested()
    signal wakeMacRequested(string mac)
    signal hostLanRequested()
    signal hostRelayRequested()
    signal supportCodeRequested()
    signal setUnattendedPasswordRequested()
    signal multiViewerToggled(bool value)
    signal enable2faRequested()
    signal disable2faRequested()
    signal endSessionRequested()
    signal wakeOnLanRequested()

    HomeSidebar {
        id: sidebar
        home: desk
        width: 248
        height: parent.height
    }

    Item {
        id: main
        objectName: "mainArea"
        x: sidebar.width
        width: parent.width - sidebar.width
        height: parent.height

        Item {
            id: header
            objectName: "header"
            width: parent.width
            height: 78

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 28
                anchors.rightMargin: 24
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "headerTitle"
                        Layout.fillWidth: true
                        text: HomeLogic.headerTitle(desk.section, desk.sessionState, desk.hosting)
                        font.pixelSize: 21
                        font.bold: true
                        font.letterSpacing: -0.3
                        color: KoraventTheme.scheme.onSurface
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "headerSubtitle"
                        Layout.fillWidth: true
                        text: HomeLogic.headerSubtitle(desk.section, desk.sessionState, desk.hosting,
                                                       desk.peerLabel)
                        font.pixelSize: 13
                        color: KoraventTheme.textMuted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                StatusPill {
                    sessionState: desk.sessionState
                    reconnectAttempt: desk.reconnectAttempt
                    hosting: desk.hosting
                }
                HomeButton {
                    objectName: "endSessionButton"
                    visible: desk.inSession
                    kind: "outlined"
                    tone: HomeLogic.dangerColor
                    iconName: "close"
                    text: "Bitir"
                    onClicked: desk.endSessionRequested()
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: KoraventTheme.hairline
            }
        }

        Flickable {
            id: sectionArea
            objectName: "sectionArea"
            visible: !desk.inSession
            y: header.height
            width: parent.width
            height: parent.height - header.height
            clip: true
            contentWidth: width
            contentHeight: sectionLoader.implicitHeight + 56
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Loader {
                id: sectionLoader
                objectName: "sectionLoader"
                active: !desk.inSession
                x: 28
                y: 24
                width: sectionArea.width - 56
                sourceComponent: desk.section === "kayitli" ? savedSection
                                 : desk.section === "paylas" ? shareSection
                                 : desk.section === "guvenlik" ? securitySection
                                 : desk.section === "ayarlar" ? settingsSection
                                 : connectSection
            }
        }

        Loader {
            objectName: "sessionPanelLoader"
            active: desk.inSession
            y: header.height
            width: parent.width
            height: parent.height - header.height
            sourceComponent: SessionPanel { home: desk }
        }
    }

    Component {
        id: connectSection
        ConnectSection { home: desk }
    }
    Component {
        id: savedSection
        SavedDevicesSection { home: desk }
    }
    Component {
        id: shareSection
        ShareSection { home: desk }
    }
    // Loaded by file, so that a fault in the security panels costs that section only, not the window.
    Component {
        id: securitySection
        Loader {
            objectName: "securityLoader"
            source: Qt.resolvedUrl("SecuritySection.qml")
            onLoaded: {
                item.coreReady = Qt.binding(() => desk.coreReady)
                item.totpEnabled = Qt.binding(() => desk.totpEnabled)
                item.totpSecret = Qt.binding(() => desk.totpSecret)
                item.enable2faRequested.connect(desk.enable2faRequested)
                item.disable2faRequested.connect(desk.disable2faRequested)
            }
        }
    }
    Component {
        id: settingsSection
        SettingsSection { home: desk }
    }
}
