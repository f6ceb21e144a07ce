/*
 * Implements HomeLogic's stateless helpers from a fixed table of five sections and from
 * SessionState indexes passed as ints. Header texts use the section's table entry while no session
 * is in progress and session wording otherwise, with hosting taking precedence over the state. The
 * remaining functions are pure string and colour formatting for the views.
 */
#include "ui/home_logic.h"

#include "session/session.h"

#include <QVariantMap>

#include <algorithm>
#include <array>

namespace {

using State = SessionController::SessionState;

// One sidebar section: key identifies it to findSection and the view, group is the sidebar heading
// it falls under, and title and subtitle fill the header while no session runs. Visible texts are
// UTF-16 because they hold Turkish letters; key and icon are Latin-1.
struct SectionTexts {
    const char* key;
    const char16_t* group;
    const char16_t* label;
    const char16_t* tooltip;
    const char* icon;
    const char16_t* title;
    const char16_t* subtitle;
};

// The order here is the sidebar order returned by sections().
constexpr std::array<SectionTexts, 5> kSections{{
    {"baglan", u"BAĞLANTI", u"Bağlan", u"Uzak bir cihaza bağlan", "link", u"Bağlan",
     u"Bir cihazın ekranını uzaktan görün ve denetleyin"},
    {"kayitli", u"BAĞLANTI", u"Kayıtlı cihazlar", u"Kaydettiğin cihazları yönet ve hızlıca bağlan",
     "bookmark", u"Kayıtlı cihazlar", u"Hızlı bağlan, uyandır, düzenle"},
    {"paylas", u"PAYLAŞIM", u"Bu cihazı paylaş", u"Bu bilgisayarı uzaktan erişime aç", "screen_share",
     u"Bu cihazı paylaş", u"Bu bilgisayarı uzaktan denetlenebilir yapın"},
    {"guvenlik", u"YÖNETİM", u"Güvenlik", u"2FA, güvenilen cihazlar, erişim listesi ve denetim günlüğü",
     "shield", u"Güvenlik", u"Gelen bağlantıları koruyun ve denetleyin"},
    {"ayarlar", u"YÖNETİM", u"Ayarlar", u"Sinyal sunucusu, uyandırma ve cihaz bilgisi", "settings",
     u"Ayarlar", u"Sunucu, uygulama ve cihaz"},
}};

// Linear search; an unknown key returns null, which the header functions turn into empty text.
const SectionTexts* findSection(const QString& key) {
    for (const SectionTexts& s : kSections) {
        if (key == QLatin1String(s.key)) {
            return &s;
        }
    }
    return nullptr;
}

bool isState(int value, State state) {
    return value == static_cast<int>(state);
}

bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle))) {
            return true;
        }
    }
    return false;
}

} // namespace

QVariantList HomeLogic::sections() {
    QVariantList list;
    for (const SectionTexts& s : kSections) {
        list.append(QVariantMap{
            {QStringLiteral("key"), QString::fromLatin1(s.key)},
            {QStringLiteral("group"), QString::fromUtf16(s.group)},
            {QStringLiteral("label"), QString::fromUtf16(s.label)},
            {QStringLiteral("tooltip"), QString::fromUtf16(s.tooltip)},
            {QStringLiteral("icon"), QString::fromLatin1(s.icon)},
            {QStringLiteral("title"), QString::fromUtf16(s.title)},
            {QStringLiteral("subtitle"), QString::fromUtf16(s.subtitle)},
        });
    }
    return list;
}

bool HomeLogic::sessionInProgress(int sessionState) {
    // Every other state, active included, counts as in progress.
    return !isState(sessionState, State::idle) && !isState(sessionState, State::closed);
}

QString HomeLogic::stateLabel(int sessionState) {
    // Only indexes from idle to closed reach the cast; e.g. -1 returns empty text instead of an
    // invalid enum value.
    if (sessionState < static_cast<int>(State::idle) || sessionState > static_cast<int>(State::closed)) {
        return {};
    }
    return SessionController::stateLabelOf(static_cast<State>(sessionState));
}

QString HomeLogic::headerTitle(const QString& section, int sessionState, bool hosting) {
    if (!sessionInProgress(sessionState)) {
        const SectionTexts* s = findSection(section);
        return s ? QString::fromUtf16(s->title) : QString();
    }
    // Hosting wins over the state, so a host shows the sharing title even while active.
    if (hosting) {
        return QStringLiteral("Bu cihaz paylaşılıyor");
    }
    if (isState(sessionState, State::active)) {
        return QStringLiteral("Bağlı");
    }
    return stateLabel(sessionState);
}

QString HomeLogic::headerSubtitle(const QString& section, int sessionState, bool hosting,
                                  const QString& peerLabel) {
    if (!sessionInProgress(sessionState)) {
        const SectionTexts* s = findSection(section);
        return s ? QString::fromUtf16(s->subtitle) : QString();
    }
    // E.g. peer "ofis" while hosting gives "ofis üzerinde dinleniyor", otherwise "ofis adresine
    // bağlı"; an empty peer label leaves only the suffix.
    return peerLabel + (hosting ? QStringLiteral(" üzerinde dinleniyor") : QStringLiteral(" adresine bağlı"));
}

bool HomeLogic::waitingForViewer(int sessionState, bool hosting) {
    // A host in signaling or ICE connecting has no viewer joined yet.
    return hosting &&
           (isState(sessionState, State::signaling) || isState(sessionState, State::iceConnecting));
}

QString HomeLogic::addressKind(const QString& address) {
    QString compact = address;
    // Spaces are removed so formatted IDs and codes count as digits only.
    compact.remove(QLatin1Char(' '));
    // Any dot marks the text as a network address.
    if (compact.contains(QLatin1Char('.'))) {
        return QStringLiteral("LAN");
    }
    const bool digitsOnly = !compact.isEmpty() && std::all_of(compact.cbegin(), compact.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (digitsOnly) {
        // Exactly nine digits gives "Kod", e.g. "123 456 789"; "123 456 7890" gives "ID"; empty
        // text or text with letters falls back to "LAN".
        return compact.size() == 9 ? QStringLiteral("Kod") : QStringLiteral("ID");
    }
    return QStringLiteral("LAN");
}

QString HomeLogic::osIcon(const QString& name) {
    const QString lower = name.toLower();
    // The checks run in this order on the lowercased name and the first match wins: "MacBook Pro"
    // is a laptop, "win-server" a Windows desktop.
    if (containsAny(lower, {"mac", "imac", "book"})) {
        return QStringLiteral("laptop");
    }
    if (containsAny(lower, {"pc", "win"})) {
        return QStringLiteral("desktop_windows");
    }
    if (containsAny(lower, {"sunucu", "server", "ubuntu", "linux"})) {
        return QStringLiteral("dns");
    }
    return QStringLiteral("computer");
}

QString HomeLogic::shortFingerprint(const QString& fingerprint) {
    // Sixteen or more characters are needed; e.g. a 64-character fingerprint shows only its first
    // 16 as two groups of eight.
    if (fingerprint.size() <= 15) {
        return {};
    }
    return fingerprint.left(8) + QLatin1Char(' ') + fingerprint.mid(8, 8);
}

QString HomeLogic::trimmedOrDash(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("—") : trimmed;
}

QColor HomeLogic::withAlpha(const QColor& color, double alpha) {
    QColor c = color;
    // Alpha is clamped to 0..1, so 1.5 gives full opacity; the colour channels are kept.
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}
