// A box drawn with KoraventTheme.panelDecoration(radius).
import QtQuick
import Qt5Compat.GraphicalEffects
import Koravent

Item {
    id: box

    property real radius: 20
    property var decoration: KoraventTheme.panelDecoration(radius)

    // A function result carries no dependency on the theme, so it is refreshed on every theme change.
    Connections {
        target: KoraventTheme
        function onChanged() { box.decoration = KoraventTheme.panelDecoration(box.radius) }
    }
    onRadiusChanged: decoration = KoraventTheme.panelDecoration(radius)
    default property alias content: inner.data

    DropShadow {
        anchors.fill: fill
        source: fill
        visible: box.decoration.hasShadow
        verticalOffset: box.decoration.shadowOffsetY
        radius: box.decoration.shadowBlur / 2
        samples: 1 + box.decoration.shadowBlur
        color: box.decoration.shadowColor
        transparentBorder: true
    }

    Rectangle {
        id: fill
        anchors.fill: parent
        color: box.decoration.color
        border.color: box.decoration.borderColor
        border.width: box.decoration.borderWidth
        radius: box.decoration.radius
    }

    Item {
        id: inner
        anchors.fill: parent
    }
}
