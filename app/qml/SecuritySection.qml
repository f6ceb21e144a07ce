// SecuritySection: the host-side protections in four expandable cards — two-step verification, trusted
// devices, the access list and the audit log. Each list loads when its card's body is first built.
import QtQuick
import QtQuick.Layouts
import Koravent

ColumnLayout {
    id: section
    objectName: "securitySection"

    property bool coreReady: false
    property bool totpEnabled: false
    property string totpSecret: ""
    signal enable2faRequested()
    signal disable2faRequested()

    spacing: 12

    ExpandCard {
        objectName: "twoFactorCard"
        Layout.fillWidth: true
        icon: section.totpEnabled ? "verified_user" : "shield_moon"
        title: "İki adımlı doğrulama (2FA)"
        subtitle: section.totpEnabled ? "Açık" : "Kapalı"
        badge: section.totpEnabled ? "AÇIK" : ""
        accent: section.totpEnabled ? "#10B981" : "transparent"
        initiallyOpen: true
        child: Component {
            TwoFactorPanel {
                coreReady: section.coreReady
                totpEnabled: section.totpEnabled
                totpSecret: section.totpSecret
                onEnable2faRequested: section.enable2faRequested()
                onDisable2faRequested: section.disable2faRequested()
            }
        }
    }
    ExpandCard {
        objectName: "trustedDevicesCard"
        Layout.fillWidth: true
        icon: "devices"
        title: "Güvenilen cihazlar"
        subtitle: "Parolasız (gözetimsiz) erişim"
        child: Component { TrustedDevicesInline {} }
    }
    ExpandCard {
        objectName: "accessListCard"
        Layout.fillWidth: true
        icon: "shield"
        title: "Erişim listesi"
        subtitle: "Cihaz ID'sine göre izin / engel"
        child: Component { AccessListInline {} }
    }
    ExpandCard {
        objectName: "auditLogCard"
        Layout.fillWidth: true
        icon: "receipt_long"
        title: "Denetim günlüğü"
        subtitle: "Kim, ne zaman bağlandı"
        child: Component { AuditLogInline {} }
    }
}
