// The saved devices section: one row per saved device (wake, delete, connect), or a hint when there
// are none.
import QtQuick
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: section
    objectName: "savedDevicesSection"

    required property Item home
    readonly property var entries: home.addressBook ? home.addressBook.entries : []

    spacing: 0

    ColumnLayout {
        objectName: "savedEmpty"
        visible: section.entries.length === 0
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 60
        spacing: 10
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "devices"
            size: 40
            color: KoraventTheme.textFaint
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Kayıtlı cihaz yok"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: KoraventTheme.scheme.onSurface
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 340
            text: "Bağlan bölümünden bir cihaza bağlanıp \"Kaydet\" ile buraya ekleyin."
            font.pixelSize: 13
            color: KoraventTheme.textMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    HomeCard {
        objectName: "savedList"
        visible: section.entries.length > 0
        Layout.fillWidth: true
        padding: 0
        spacing: 0

        Repeater {
            model: section.entries
            delegate: ColumnLayout {
                id: entry
                required property var modelData
                required property int index
                readonly property string mac: modelData.mac || ""
                Layout.fillWidth: true
                spacing: 0

                Rectangle {
                    visible: entry.index > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitHeight: 1
                    color: KoraventTheme.hairline
                }
                Item {
                    objectName: "savedRow"
                    Layout.fillWidth: true
                    implicitHeight: row.implicitHeight + 24

                    TapHandler {
                        enabled: section.home.coreReady
                        onTapped: section.home.connectToRequested(entry.modelData.address)
                    }

                    RowLayout {
                        id: row
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 14
                        spacing: 12
                        MaterialIcon {
                            name: HomeLogic.osIcon(entry.modelData.name)
                            size: 22
                            color: KoraventTheme.scheme.primary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "savedName"
                                Layout.fillWidth: true
                                text: entry.modelData.name
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: KoraventTheme.scheme.onSurface
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "savedAddress"
                                Layout.fillWidth: true
                                text: entry.modelData.address
                                font.pointSize: 12.5 * 0.75 // 12.5 px at 96 dpi
                                color: KoraventTheme.textMuted
                                elide: Text.ElideRight
                            }
                        }
                        HomeIconButton {
                            objectName: "wakeButton"
                            visible: entry.mac.length > 0
                            iconName: "power_settings_new"
                            tip: "Uyandır"
                            onClicked: section.home.wakeMacRequested(entry.mac)
                        }
                        HomeIconButton {
                            objectName: "deleteButton"
                            iconName: "delete_outline"
                            tip: "Sil"
                            onClicked: section.home.addressBook.removeEntry(entry.modelData.address)
                        }
                        HomeButton {
                            objectName: "rowConnectButton"
                            text: "Bağlan"
                            buttonHeight: 36
                            enabled: section.home.coreReady
                            onClicked: section.home.connectToRequested(entry.modelData.address)
                        }
                    }
                }
            }
        }
    }
}
