// KoraventApp: the root view. Rebuilds the application frame's theme whenever the theme mode changes.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Koravent

ApplicationWindow {
    id: app
    objectName: "koraventApp"

    property bool autoHost: false

    title: "koravent"
    width: 1200
    height: 780
    visible: true
    color: KoraventTheme.background
    font.family: KoraventTheme.fontFamily

    Material.theme: KoraventTheme.isDark ? Material.Dark : Material.Light
    Material.primary: KoraventTheme.scheme.primary
    Material.accent: KoraventTheme.scheme.primary
    Material.background: KoraventTheme.background
    Material.foreground: KoraventTheme.scheme.onSurface

    Behavior on color {
        ColorAnimation { duration: 200 }
    }

    ErrorBoundary {
        objectName: "homeBoundary"
        anchors.fill: parent
        source: Qt.resolvedUrl("ConnectScreen.qml")
        properties: ({ autoHost: app.autoHost })
    }
}
