// A small determinate progress ring (the fraction sent of a file).
import QtQuick

Canvas {
    id: ring
    objectName: "progressRing"

    property real progress: 0
    property real strokeWidth: 2.5
    property color color: "white"

    onProgressChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const r = Math.min(width, height) / 2 - strokeWidth / 2
        const done = Math.max(0, Math.min(1, progress))
        ctx.lineWidth = strokeWidth
        ctx.strokeStyle = Qt.rgba(color.r, color.g, color.b, 0.25)
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
        ctx.stroke()
        ctx.strokeStyle = color
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + done * 2 * Math.PI)
        ctx.stroke()
    }
}
