// The access list panel: the block list or the allow list of device IDs, with an ID field to add one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: panel
    objectName: "accessListInline"

    readonly property AccessListModel model: AccessListModel {}
    readonly property color red: "#E5484D"
    readonly property color green: "#10B981"
    readonly property bool blocking: model.mode === 0

    function add() {
        if (model.add(idField.text)) {
            idField.clear()
        }
    }

    spacing: 10

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 42
        radius: 11
        color: KoraventTheme.fieldFill
        RowLayout {
            anchors.fill: parent
            anchors.margins: 4
            spacing: 4
            Repeater {
                model: [{ mode: 0, label: "Engellenenler", tint: panel.red },
                        { mode: 1, label: "İzinliler", tint: panel.green }]
                delegate: Rectangle {
                    required property var modelData
                    readonly property bool selected: panel.model.mode === modelData.mode
                    objectName: modelData.mode === 0 ? "blockSegment" : "allowSegment"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    radius: 8
                    color: selected ? KoraventTheme.panel : "transparent"
                    border.width: selected ? 1 : 0
                    border.color: KoraventTheme.panelBorder
                    Label {
                        anchors.centerIn: parent
                        text: modelData.label
                        font.pixelSize: 13
                        font.weight: selected ? Font.DemiBold : Font.Medium
                        color: selected ? modelData.tint : KoraventTheme.textMuted
                    }
                    TapHandler {
                        onTapped: panel.model.mode = modelData.mode
                    }
                }
            }
        }
    }

    Label {
        objectName: "accessExplanation"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: KoraventTheme.textFaint
        text: panel.blocking ? "Bu ID'ler asla bağlanamaz."
                             : "Liste boş değilse YALNIZ bu ID'ler bağlanabilir (beyaz liste)."
    }

    RowLayout {
        spacing: 8
        TextField {
            id: idField
            objectName: "idField"
            Layout.fillWidth: true
            placeholderText: "Cihaz ID"
            font.pixelSize: 13
            inputMethodHints: Qt.ImhNoPredictiveText
            background: Rectangle {
                implicitHeight: 38
                radius: 10
                color: KoraventTheme.fieldFill
                border.width: idField.activeFocus ? 1.5 : 1
                border.color: idField.activeFocus ? KoraventTheme.scheme.primary : KoraventTheme.panelBorder
            }
            leftPadding: 12
            onAccepted: panel.add()
        }
        PanelButton {
            objectName: "addIdButton"
            text: panel.blocking ? "Engelle" : "İzin ver"
            tint: panel.blocking ? panel.red : panel.green
            onClicked: panel.add()
        }
    }

    BusyIndicator {
        objectName: "accessLoading"
        visible: panel.model.loading
        running: visible
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
    }
    InlineEmpty {
        objectName: "accessEmpty"
        visible: !panel.model.loading && panel.model.ids.length === 0
        Layout.fillWidth: true
        icon: panel.blocking ? "block" : "check_circle_outline"
        title: panel.blocking ? "Engellenen cihaz yok" : "İzin listesi boş"
        text: panel.blocking ? "Bir ID ekleyerek engelleyin." : "Boşken herkes (engelli hariç) bağlanabilir."
    }
    Repeater {
        model: panel.model.loading ? [] : panel.model.ids
        delegate: IdRow {
            required property string modelData
            objectName: "accessRow"
            Layout.fillWidth: true
            iconColor: panel.blocking ? panel.red : panel.green
            icon: panel.blocking ? "block" : "check_circle"
            title: "ID " + modelData
            onRemoveRequested: panel.model.remove(modelData)
        }
    }
}
