// How to connect: the three kinds of address the quick-connect field takes.
import QtQuick
import QtQuick.Layouts
import Koravent

HomeCard {
    id: card

    component Way: RowLayout {
        id: way
        property string icon
        property string title
        property string text
        Layout.fillWidth: true
        spacing: 12
        IconTile {
            Layout.alignment: Qt.AlignTop
            icon: way.icon
            tileSize: 34
            iconSize: 18
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: way.title
                font.pointSize: 13.5 * 0.75 // 13.5 px at 96 dpi
                font.weight: Font.DemiBold
                color: KoraventTheme.scheme.onSurface
            }
            Text {
                Layout.fillWidth: true
                text: way.text
                font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
                color: KoraventTheme.textMuted
                wrapMode: Text.Wrap
            }
        }
    }

    RowLayout {
        spacing: 8
        MaterialIcon {
            name: "help_outline"
            size: 20
            color: KoraventTheme.scheme.primary
        }
        Text {
            text: "Nasıl bağlanılır?"
            font.pixelSize: 15
            font.bold: true
            color: KoraventTheme.scheme.onSurface
        }
    }
    Text {
        Layout.fillWidth: true
        text: "Yukarıdaki alana karşı cihazın bilgisini yazıp Bağlan'a basın. Üç yol var:"
        font.pixelSize: 13
        color: KoraventTheme.textMuted
        wrapMode: Text.Wrap
    }
    Way {
        icon: "tag"
        title: "Cihaz ID (10 hane)"
        text: "İnternet üzerinden bağlanır. Karşı taraf \"İnternet üzerinden (ID)\" ile paylaşır."
    }
    Way {
        icon: "lan"
        title: "IP:port"
        text: "Aynı yerel ağdaysanız, örn. 192.168.1.24:47810."
    }
    Way {
        icon: "confirmation_number"
        title: "Destek kodu (9 hane)"
        text: "Karşı tarafın ürettiği tek seferlik hızlı destek kodu."
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 4
        implicitHeight: tipRow.implicitHeight + 20
        radius: 10
        color: KoraventTheme.fieldFill
        RowLayout {
            id: tipRow
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10
            MaterialIcon {
                name: "lightbulb_outline"
                size: 18
                color: KoraventTheme.textMuted
            }
            Text {
                Layout.fillWidth: true
                text: "Bir cihaza bağlandığınızda Kaydet'e basarsanız burada listelenir."
                font.pixelSize: 12
                color: KoraventTheme.textMuted
                wrapMode: Text.Wrap
            }
        }
    }
}
