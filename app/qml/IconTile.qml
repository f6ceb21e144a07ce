// A rounded tile tinted with a colour at 12 % holding an icon in that colour.
import QtQuick
import Koravent

Rectangle {
    id: tile

    property string icon
    property color tint: KoraventTheme.scheme.primary
    property real tileSize: 40
    property real iconSize: 21

    width: tileSize
    height: tileSize
    implicitWidth: tileSize
    implicitHeight: tileSize
    radius: 11
    color: HomeLogic.withAlpha(tint, 0.12)

    MaterialIcon {
        anchors.centerIn: parent
        name: tile.icon
        size: tile.iconSize
        color: tile.tint
    }
}
