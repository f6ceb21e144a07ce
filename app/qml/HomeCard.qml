// The home window's card: the panel decoration with corners of 14, content clipped to it, inner padding
// 18 unless asked for none. Children are stacked in a column.
import QtQuick
import QtQuick.Layouts
import Koravent

Item {
    id: card

    property real padding: 18
    property alias spacing: column.spacing
    default property alias items: column.data

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    PanelBox {
        anchors.fill: parent
        radius: 14
    }

    Item {
        anchors.fill: parent
        clip: true

        ColumnLayout {
            id: column
            x: card.padding
            y: card.padding
            width: parent.width - 2 * card.padding
            spacing: 12
        }
    }
}
