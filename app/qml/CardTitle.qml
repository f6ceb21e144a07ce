// A card's title: 14-point bold in the surface text colour.
import QtQuick
import Koravent

Text {
    font.pixelSize: 14
    font.bold: true
    color: KoraventTheme.scheme.onSurface
    elide: Text.ElideRight
}
