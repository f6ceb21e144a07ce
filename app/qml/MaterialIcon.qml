// One glyph of the Material Icons font (Debian's fonts-material-design-icons-iconfont), named as in the
// Material icon set ("link", "shield", "expand_more"); the font's ligatures turn the name into the glyph.
import QtQuick

Text {
    property string name
    property real size: 24

    text: name
    width: size
    height: size
    font.family: "Material Icons"
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
}
