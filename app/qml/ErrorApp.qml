// _ErrorApp: replaces the whole UI after an uncaught error.
import QtQuick
import QtQuick.Controls
import Koravent

ApplicationWindow {
    id: window
    objectName: "errorApp"

    required property string errorText

    title: "koravent"
    width: 1000
    height: 700
    visible: true
    color: "#0A0B14"

    ErrorView {
        anchors.fill: parent
        errorText: window.errorText
    }
}
