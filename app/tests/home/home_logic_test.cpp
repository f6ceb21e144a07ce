// The home window's rules as tables: section texts, the header during a session, the kind badge of a
// saved address, the device icon from a name, the short fingerprint and the server display.
#include "ui/home_logic.h"

#include <QTest>
#include <QVariantMap>

class HomeLogicTest : public QObject {
    Q_OBJECT

private slots:
    // Sections come back in a fixed order, and keys, groups and labels are compared by index;
    // every entry needs a non-empty tooltip and icon, and the one at index 3 has its tooltip
    // compared word for word.
    void sectionTable() {
        const QVariantList sections = HomeLogic::sections();
        QCOMPARE(sections.size(), 5);
        const QStringList keys{"baglan", "kayitli", "paylas", "guvenlik", "ayarlar"};
        const QStringList groups{"BAĞLANTI", "BAĞLANTI", "PAYLAŞIM", "YÖNETİM", "YÖNETİM"};
        const QStringList labels{"Bağlan", "Kayıtlı cihazlar", "Bu cihazı paylaş", "Güvenlik", "Ayarlar"};
        for (int i = 0; i < sections.size(); ++i) {
            const QVariantMap s = sections[i].toMap();
            QCOMPARE(s.value("key").toString(), keys[i]);
            QCOMPARE(s.value("group").toString(), groups[i]);
            QCOMPARE(s.value("label").toString(), labels[i]);
            QVERIFY(!s.value("tooltip").toString().isEmpty());
            QVERIFY(!s.value("icon").toString().isEmpty());
        }
        QCOMPARE(sections[3].toMap().value("tooltip").toString(),
                 QString("2FA, güvenilen cihazlar, erişim listesi ve denetim günlüğü"));
    }

    // state is a plain int. In states 0 and 7 the section's own texts show regardless of hosting
    // or peer, as the "closed paylas" row shows with hosting true. Hosting in states 2 and 5 gives
    // the sharing title with peer before " üzerinde dinleniyor". A viewer in states 1 to 6 gets a
    // title per state and peer before " adresine bağlı", even when peer is empty, which leaves a
    // leading space.
    void header_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hosting");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("idle baglan") << "baglan" << 0 << false << "x"
                                     << "Bağlan"
                                     << "Bir cihazın ekranını uzaktan görün ve denetleyin";
        QTest::newRow("idle kayitli") << "kayitli" << 0 << false << ""
                                      << "Kayıtlı cihazlar"
                                      << "Hızlı bağlan, uyandır, düzenle";
        QTest::newRow("closed paylas") << "paylas" << 7 << true << ""
                                       << "Bu cihazı paylaş"
                                       << "Bu bilgisayarı uzaktan denetlenebilir yapın";
        QTest::newRow("idle guvenlik") << "guvenlik" << 0 << false << ""
                                       << "Güvenlik"
                                       << "Gelen bağlantıları koruyun ve denetleyin";
        QTest::newRow("idle ayarlar") << "ayarlar" << 0 << false << ""
                                      << "Ayarlar"
                                      << "Sunucu, uygulama ve cihaz";
        QTest::newRow("host waiting") << "ayarlar" << 2 << true << "port 47810"
                                      << "Bu cihaz paylaşılıyor"
                                      << "port 47810 üzerinde dinleniyor";
        QTest::newRow("host active") << "baglan" << 5 << true << "10.0.0.2"
                                     << "Bu cihaz paylaşılıyor"
                                     << "10.0.0.2 üzerinde dinleniyor";
        QTest::newRow("viewer active") << "baglan" << 5 << false << "192.168.1.5:47810"
                                       << "Bağlı"
                                       << "192.168.1.5:47810 adresine bağlı";
        QTest::newRow("viewer connecting") << "baglan" << 2 << false << ""
                                           << "Bağlanıyor"
                                           << " adresine bağlı";
        QTest::newRow("viewer signaling") << "baglan" << 1 << false << "p"
                                          << "Signaling"
                                          << "p adresine bağlı";
        QTest::newRow("viewer handshake") << "baglan" << 3 << false << "p"
                                          << "Şifreleniyor (DTLS)"
                                          << "p adresine bağlı";
        QTest::newRow("viewer auth") << "baglan" << 4 << false << "p"
                                     << "Onay bekleniyor"
                                     << "p adresine bağlı";
        QTest::newRow("viewer reconnecting") << "baglan" << 6 << false << "p"
                                             << "Yeniden bağlanıyor"
                                             << "p adresine bağlı";
    }
    void header() {
        QFETCH(QString, section);
        QFETCH(int, state);
        QFETCH(bool, hosting);
        QFETCH(QString, peer);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QCOMPARE(HomeLogic::headerTitle(section, state, hosting), title);
        QCOMPARE(HomeLogic::headerSubtitle(section, state, hosting, peer), subtitle);
    }

    // sessionInProgress is expected true exactly for states 1 to 6; waitingForViewer only for
    // states 1 and 2 while hosting, and never when not hosting. stateLabel gives an empty string
    // outside 0 to 7, as 8 and -1 show.
    void sessionStates() {
        const bool inProgress[] = {false, true, true, true, true, true, true, false};
        const bool waiting[] = {false, true, true, false, false, false, false, false};
        for (int state = 0; state < 8; ++state) {
            QCOMPARE(HomeLogic::sessionInProgress(state), inProgress[state]);
            QCOMPARE(HomeLogic::waitingForViewer(state, true), waiting[state]);
            QVERIFY(!HomeLogic::waitingForViewer(state, false));
        }
        QCOMPARE(HomeLogic::stateLabel(8), QString());
        QCOMPARE(HomeLogic::stateLabel(-1), QString());
    }

    // The rows show spaces being ignored: " 123 456 789 " has nine digits and is "Kod", "123 456
    // 7890" has ten and is "ID", as does "12". Anything with a colon, a dot or letters, and the
    // empty string, is "LAN".
    void addressKind_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("kind");
        QTest::newRow("ip:port") << "192.168.1.5:47810"
                                 << "LAN";
        QTest::newRow("code") << "123456789"
                              << "Kod";
        QTest::newRow("spaced id") << "123 456 7890"
                                   << "ID";
        QTest::newRow("host name") << "myhost"
                                   << "LAN";
        QTest::newRow("spaced code") << " 123 456 789 "
                                     << "Kod";
        QTest::newRow("short digits") << "12"
                                      << "ID";
        QTest::newRow("dotted digits") << "1234.56789"
                                       << "LAN";
        QTest::newRow("empty") << ""
                               << "LAN";
    }
    void addressKind() {
        QFETCH(QString, address);
        QFETCH(QString, kind);
        QCOMPARE(HomeLogic::addressKind(address), kind);
    }

    // Matching ignores case, since "LINUX kutu" gives dns. Server-like words and Linux names give
    // dns, laptop names give laptop, PC and Windows give desktop_windows, and anything else, the
    // empty name included, gives computer.
    void osIcon_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        QTest::newRow("MacBook Pro") << "MacBook Pro"
                                     << "laptop";
        QTest::newRow("Ofis PC") << "Ofis PC"
                                 << "desktop_windows";
        QTest::newRow("Windows Sunucu") << "Windows Sunucu"
                                        << "desktop_windows";
        QTest::newRow("Ubuntu") << "Ubuntu"
                                << "dns";
        QTest::newRow("Raspberry") << "Raspberry"
                                   << "computer";
        QTest::newRow("Ev sunucusu") << "Ev Sunucusu"
                                     << "dns";
        QTest::newRow("Build Server") << "Build Server"
                                      << "dns";
        QTest::newRow("Linux kutu") << "LINUX kutu"
                                    << "dns";
        QTest::newRow("Notebook") << "Notebook"
                                  << "laptop";
        QTest::newRow("empty") << ""
                               << "computer";
    }
    void osIcon() {
        QFETCH(QString, name);
        QFETCH(QString, icon);
        QCOMPARE(HomeLogic::osIcon(name), icon);
    }

    // shortFingerprint keeps the first 16 characters as two groups of eight joined by a space, so
    // 16 characters are enough while 15 or a null string give empty. withAlpha keeps the RGB and
    // replaces the alpha, 0x40 here becoming 0.14; the tolerance allows for rounding in the stored
    // alpha.
    void formats() {
        const QString fp64 = "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";
        QCOMPARE(HomeLogic::shortFingerprint(fp64), QString("21fe31df a154a261"));
        QCOMPARE(HomeLogic::shortFingerprint(fp64.left(16)), QString("21fe31df a154a261"));
        QCOMPARE(HomeLogic::shortFingerprint(fp64.left(15)), QString());
        QCOMPARE(HomeLogic::shortFingerprint(QString()), QString());
        QCOMPARE(HomeLogic::trimmedOrDash("  "), QString("—"));
        QCOMPARE(HomeLogic::trimmedOrDash(" relay.example:47900 "), QString("relay.example:47900"));
        QVERIFY(!HomeLogic::hasText(" \t"));
        QVERIFY(HomeLogic::hasText(" a"));
        const QColor tinted = HomeLogic::withAlpha(QColor(0x80, 0x10, 0x20, 0x40), 0.14);
        QCOMPARE(tinted.rgb(), QColor(0x80, 0x10, 0x20).rgb());
        QVERIFY(qAbs(tinted.alphaF() - 0.14) < 0.003);
    }
};

QTEST_GUILESS_MAIN(HomeLogicTest)
#include "home_logic_test.moc"
