// ExpandCard: a collapsible card. The header flips `open`; the body (`child`) fades and slides in and out,
// and the frame takes the accent colour while open. `icon` is a Material icon name; an `accent` left
// transparent means the theme's primary colour. The body is created on first opening and then kept, so
// what the user entered in it survives closing.
import QtQuick
import QtQuick.Layouts
import Koravent

Rectangle {
    id: card
    objectName: "expandCard"

    property string icon: ""
    property string title: ""
    property string subtitle: ""
    property Component child
    property color accent: "transparent"
    property string badge: ""
    property bool initiallyOpen: false

    property bool open: initiallyOpen
    readonly property color effectiveAccent: accent.a > 0 ? accent : KoraventTheme.scheme.primary
    readonly property alias bodyItem: bodyLoader.item
    property bool _created: open

    // Taken once; later changes of initiallyOpen do not move an open card.
    Component.onCompleted: open = initiallyOpen
    onOpenChanged: if (open) _created = true

    implicitHeight: header.height + bodyClip.height
    color: KoraventTheme.panel
    radius: 16
    border.width: open ? 1.4 : 1
    border.color: open ? HomeLogic.withAlpha(effectiveAccent, 0.4) : KoraventTheme.panelBorder
    clip: true

    Behavior on border.width { NumberAnimation { duration: 180 } }
    Behavior on border.color { ColorAnimation { duration: 180 } }

    Item {
        id: header
        objectName: "expandCardHeader"
        width: parent.width
        height: headerRow.implicitHeight + 32

        TapHandler {
            onTapped: card.open = !card.open
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.margins: 16
            spacing: 14

            IconTile {
                icon: card.icon
                tint: card.effectiveAccent
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "expandCardTitle"
                    Layout.fillWidth: true
                    text: card.title
                    font.pixelSize: 15
                    font.bold: true
                    color: KoraventTheme.scheme.onSurface
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    visible: card.subtitle.length > 0
                    text: card.subtitle
                    font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
                    color: KoraventTheme.textMuted
                    wrapMode: Text.Wrap
                }
            }

            Rectangle {
                objectName: "expandCardBadge"
                visible: card.badge.length > 0
                radius: height / 2
                color: HomeLogic.withAlpha(card.effectiveAccent, 0.14)
                implicitWidth: badgeText.implicitWidth + 16
                implicitHeight: badgeText.implicitHeight + 6
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: card.badge
                    font.pointSize: 10.5 * 0.75 // 10.5 px at 96 dpi
                    font.weight: Font.ExtraBold
                    font.letterSpacing: 0.5
                    color: card.effectiveAccent
                }
            }

            MaterialIcon {
                objectName: "expandCardChevron"
                name: "expand_more"
                size: 22
                color: KoraventTheme.textMuted
                rotation: card.open ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 200 } }
            }
        }
    }

    Item {
        id: bodyClip
        objectName: "expandCardBody"
        y: header.height
        width: parent.width
        height: card.open ? bodyLoader.implicitHeight + 18 : 0
        opacity: card.open ? 1 : 0
        visible: height > 0
        clip: true

        Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Loader {
            id: bodyLoader
            x: 16
            y: 2
            width: parent.width - 32
            active: card._created
            sourceComponent: card.child
        }
    }
}
