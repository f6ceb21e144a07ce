// An input field on a TextInputModel: hint, leading icon, field fill, an outline that turns primary while
// focused, no autocorrection. `number` hints digits and stops at 12 characters; `obscure` hides the
// input as "•"; Enter emits submitted().
import QtQuick
import QtQuick.Controls
import Koravent

TextField {
    id: field

    property TextInputModel input
    property string icon
    property bool number: false
    property bool obscure: false
    signal submitted()

    implicitHeight: 48
    leftPadding: 44
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: 14
    color: KoraventTheme.scheme.onSurface
    placeholderTextColor: KoraventTheme.textFaint
    selectByMouse: true
    echoMode: obscure ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    maximumLength: number ? 12 : 32767
    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                      | (number ? Qt.ImhDigitsOnly : 0)
                      | (obscure ? (Qt.ImhSensitiveData | Qt.ImhHiddenText) : 0)

    background: Rectangle {
        radius: 11
        color: KoraventTheme.fieldFill
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? KoraventTheme.scheme.primary : KoraventTheme.panelBorder
    }

    MaterialIcon {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        name: field.icon
        size: 18
        color: KoraventTheme.textFaint
    }

    // The model is the one truth: typing writes it, and a change from its owner is shown.
    Component.onCompleted: if (input) text = input.text
    onTextEdited: if (input) input.text = text
    onAccepted: submitted()
    Connections {
        target: field.input
        function onTextChanged() {
            if (field.text !== field.input.text)
                field.text = field.input.text
        }
    }
}
