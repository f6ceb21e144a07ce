// _ErrorView: a start-up or element error as selectable text. Draws without any application frame.
import QtQuick
import QtQuick.Controls

Rectangle {
    id: view
    objectName: "errorView"

    property string errorText: ""

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    color: "#0A0B14"
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Flickable {
        anchors.fill: parent
        anchors.margins: 24
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: parent.width
            spacing: 12

            Text {
                objectName: "errorTitle"
                text: "koravent — başlatma hatası"
                color: "#FF6E6E"
                font.bold: true
                font.pointSize: 18
            }

            TextEdit {
                objectName: "errorBody"
                width: parent.width
                // Rich text only for the 1.4 line height; the error itself is escaped.
                text: "<div style='line-height:140%; white-space:pre-wrap'>" + view.escaped(view.errorText) + "</div>"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: "#FFFFFF"
                font.family: "Menlo"
                font.pointSize: 13
                textFormat: TextEdit.RichText
            }
        }
    }
}
