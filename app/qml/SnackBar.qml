// The transient message bar at the bottom of the window: one message at a time, the newest replacing
// the one on screen, hidden after its duration.
import QtQuick
import QtQuick.Controls
import Koravent

Rectangle {
    id: bar
    objectName: "snackBar"

    property string text: ""

    function show(message, durationMs) {
        text = message
        hideTimer.interval = durationMs
        hideTimer.restart()
        visible = true
    }

    visible: false
    z: 100
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: Math.min(label.implicitWidth + 48, parent ? parent.width - 48 : 600)
    height: label.implicitHeight + 28
    radius: 8
    color: KoraventTheme.scheme.inverseSurface

    Label {
        id: label
        objectName: "snackBarText"
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        text: bar.text
        color: KoraventTheme.scheme.inverseOnSurface
    }

    Timer {
        id: hideTimer
        onTriggered: bar.visible = false
    }
}
