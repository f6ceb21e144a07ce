// The home window's sidebar: product mark, this-device chip, the navigation between the sections, the
// core version and the theme switch.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Koravent

Rectangle {
    id: sidebar
    objectName: "sidebar"

    required property Item home
    readonly property int savedCount: home.addressBook ? home.addressBook.entries.length : 0

    color: KoraventTheme.isDark ? "#101223" : HomeLogic.withAlpha("#16203A", 0.035)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        anchors.topMargin: 22
        spacing: 0

        // Product mark
        RowLayout {
            Layout.leftMargin: 6
            Layout.bottomMargin: 20
            spacing: 10
            Item {
                implicitWidth: 30
                implicitHeight: 30
                DropShadow {
                    anchors.fill: brand
                    source: brand
                    verticalOffset: 4
                    radius: 6
                    samples: 13
                    color: HomeLogic.withAlpha("#3B5BFF", 0.35)
                    transparentBorder: true
                }
                Image {
                    id: brand
                    anchors.fill: parent
                    source: Qt.resolvedUrl(KoraventTheme.brandIconAsset)
                    sourceSize.width: 60
                    sourceSize.height: 60
                    smooth: true
                    layer.enabled: true
                    layer.effect: OpacityMask {
                        maskSource: Rectangle { width: 30; height: 30; radius: 7 }
                    }
                }
            }
            Row {
                Text {
                    text: "korave"
                    font.pixelSize: 18
                    font.bold: true
                    font.letterSpacing: -0.4
                    color: KoraventTheme.scheme.onSurface
                }
                Text {
                    text: "nt"
                    font.pixelSize: 18
                    font.bold: true
                    font.letterSpacing: -0.4
                    color: KoraventTheme.scheme.primary
                }
            }
        }

        // This device
        Rectangle {
            Layout.fillWidth: true
            Layout.bottomMargin: 18
            implicitHeight: chipRow.implicitHeight + 22
            radius: 12
            color: KoraventTheme.panel
            border.width: 1
            border.color: KoraventTheme.panelBorder
            RowLayout {
                id: chipRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 10
                Rectangle {
                    objectName: "coreDot"
                    width: 8
                    height: 8
                    radius: 4
                    color: sidebar.home.coreError.length > 0 ? HomeLogic.dangerColor : HomeLogic.onlineColor
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        text: "Bu cihaz"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: KoraventTheme.scheme.onSurface
                    }
                    Text {
                        objectName: "chipDeviceId"
                        Layout.fillWidth: true
                        text: "ID " + sidebar.home.deviceId
                        font.pointSize: 11.5 * 0.75 // 11.5 px at 96 dpi
                        color: KoraventTheme.textMuted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }

        // Navigation, grouped
        Repeater {
            model: HomeLogic.sections
            delegate: ColumnLayout {
                required property var modelData
                required property int index
                readonly property bool startsGroup: index === 0
                                                    || HomeLogic.sections[index - 1].group !== modelData.group
                Layout.fillWidth: true
                spacing: 0
                Text {
                    visible: parent.startsGroup
                    Layout.topMargin: parent.index === 0 ? 0 : 14
                    Layout.bottomMargin: 6
                    Layout.leftMargin: 12
                    text: parent.modelData.group
                    font.pixelSize: 11
                    font.bold: true
                    font.letterSpacing: 0.6
                    color: KoraventTheme.textFaint
                }
                SidebarItem {
                    objectName: "nav_" + parent.modelData.key
                    Layout.fillWidth: true
                    Layout.bottomMargin: 2
                    icon: parent.modelData.icon
                    label: parent.modelData.label
                    tip: parent.modelData.tooltip
                    selected: sidebar.home.section === parent.modelData.key
                    badge: parent.modelData.key === "kayitli" ? String(sidebar.savedCount)
                           : parent.modelData.key === "paylas" && sidebar.home.hosting ? "Açık" : ""
                    onActivated: sidebar.home.section = parent.modelData.key
                }
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "coreVersionLabel"
                Layout.fillWidth: true
                Layout.leftMargin: 6
                text: sidebar.home.coreError.length > 0 ? "core kullanılamıyor"
                                                        : "koravent-core v" + sidebar.home.coreVersion
                font.pixelSize: 11
                color: KoraventTheme.textFaint
                elide: Text.ElideRight
            }
            HomeIconButton {
                objectName: "themeSwitch"
                iconName: KoraventTheme.isDark ? "light_mode" : "dark_mode"
                tip: KoraventTheme.isDark ? "Açık tema" : "Koyu tema"
                onClicked: KoraventThemeMode.toggle()
            }
        }
    }
}
