// The frame of the session dialogs: modal, centred over the window, and one `answered(result)` per
// opening — the result the dialog finished with, or null when it was dismissed (Escape, a press outside).
import QtQuick
import QtQuick.Controls

Dialog {
    id: dialog

    signal answered(var result)

    property var _result: null
    property bool _finished: false

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, (Overlay.overlay ? Overlay.overlay.width : 460) - 48)

    // Closes the dialog with `result`; the first answer of an opening wins.
    function finish(result) {
        if (_finished || !visible) {
            return
        }
        _result = result
        close()
    }

    onAboutToShow: {
        _result = null
        _finished = false
    }
    onClosed: {
        if (_finished) {
            return
        }
        _finished = true
        answered(_result)
    }
}
