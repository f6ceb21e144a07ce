// The session status chip: a dot and the state's label in the chip's colour, on that colour at 12 % with
// a border at 32 %. "Dinleniyor" for a host waiting for its viewer, the reconnect attempt out of 6.
import QtQuick
import QtQuick.Controls
import Koravent

Rectangle {
    id: pill
    objectName: "statusPill"

    property int sessionState: 0
    property int reconnectAttempt: 0
    property bool hosting: false

    readonly property string label: SessionLabels.statusText(sessionState, reconnectAttempt, hosting)
    readonly property color tone: {
        switch (SessionLabels.statusTone(sessionState, hosting)) {
        case SessionLabels.Good: return "#FF10B981"
        case SessionLabels.Faint: return KoraventTheme.textFaint
        }
        return "#FFF59E0B"
    }

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.12)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.32)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 7

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: pill.tone
        }
        Label {
            objectName: "statusPillLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            color: pill.tone
            // 12.5 rounded: pixel sizes are whole numbers here.
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }
}
