// The action row at the bottom of a session dialog, aligned to the end edge.
import QtQuick
import QtQuick.Layouts

Item {
    default property alias actions: row.data

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 20

    RowLayout {
        id: row
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.top: parent.top
        spacing: 8
    }
}
