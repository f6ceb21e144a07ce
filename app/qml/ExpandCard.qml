// ExpandCard — placeholder with the agreed interface; the home window work replaces it.
import QtQuick

Item {
    property string icon: ""
    property string title: ""
    property string subtitle: ""
    property Component child
    property color accent: "transparent"
    property string badge: ""
    property bool initiallyOpen: false
}
