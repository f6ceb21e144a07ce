// The security section and its four panels over the real stores of this user (key-file store and audit
// log in the test's private HOME): 2FA key and switches, trusted devices, the block and allow lists, and
// the audit log with its Turkish labels.
#include "qml_harness.h"

#include "audit/audit_log.h"
#include "identity/access_policy.h"
#include "identity/trusted_devices.h"
#include "store/secure_store.h"
#include "ui/audit_log_model.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace panels_test;

namespace {

// Runs the event loop for up to 20 s while waiting, so work that finishes through this thread's
// queued events can complete; the waitForFinished or result call afterwards blocks if the future
// is still running.
template <typename T> T result(QFuture<T> future) {
    waitUntil([&] { return future.isFinished(); }, 20000);
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// For each visible row named rowName, collects the text of every descendant named childName; a
// hidden child contributes an empty string, so entries keep their positions.
QStringList texts(QmlHarness& h, const QString& rowName, const QString& childName) {
    QStringList out;
    for (QQuickItem* row : h.visibleItems(rowName)) {
        QList<QObject*> found = row->findChildren<QObject*>(childName);
        for (QObject* o : found) {
            auto* item = qobject_cast<QQuickItem*>(o);
            out.append(item != nullptr && item->isVisible() ? o->property("text").toString() : QString());
        }
    }
    return out;
}

QQuickItem* childOf(QQuickItem* row, const QString& name) {
    return row->findChild<QQuickItem*>(name);
}

// Waits, 10 s by default, until the panel's model object no longer reports loading; the panel must
// exist and expose a model property.
bool loaded(QmlHarness& h, const QString& panel) {
    QObject* model = h.find(panel)->property("model").value<QObject*>();
    return waitUntil([model] { return !model->property("loading").toBool(); });
}

} // namespace

// All tests share one key-file store for the current user, so entries a test writes remain for
// later tests unless it removes them; init and cleanup turn any collected QML warning into a
// failure.
class SecurityTest : public QObject {
    Q_OBJECT

    std::shared_ptr<SecureStore> store_;

private slots:
    void initTestCase() { store_ = SecureStore::forCurrentUser(); }
    // Fails on warnings left from before this test, so they are not blamed on its checks.
    void init() {
        const QStringList earlier = takeWarnings();
        QVERIFY2(earlier.isEmpty(), qPrintable(earlier.join('\n')));
    }
    // The short wait lets late messages arrive before the list is read.
    void cleanup() {
        QTest::qWait(20);
        const QStringList warnings = takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // The counters live on the window, so the panel's signal handlers can increment them and the
    // test can read them through window()->property.
    void twoFactorOff() {
        QmlHarness h;
        QVERIFY(h.load("property int enables: 0\nproperty int disables: 0\n"
                       "TwoFactorPanel { objectName: 'p'; width: 600; coreReady: true\n"
                       "  onEnable2faRequested: enables += 1; onDisable2faRequested: disables += 1 }"));
        QVERIFY(h.visibleTexts().contains(
            "Gözetimsiz (parolasız) bağlantıya, kimlik doğrulayıcı uygulamadan (Google Authenticator, "
            "Authy…) 6 "
            "haneli bir kod şartı ekler. Parola sızsa bile ikinci faktör olmadan giriş yapılamaz."));
        QVERIFY(h.visibleItems("totpCopyBox").isEmpty());
        QVERIFY(h.visibleItems("disable2faButton").isEmpty());
        QCOMPARE(h.item("enable2faButton")->property("text").toString(), QString("2FA'yı aç"));
        QVERIFY(h.click("enable2faButton"));
        QCOMPARE(h.window()->property("enables").toInt(), 1);
        // Without the core both buttons are disabled.
        h.find("p")->setProperty("coreReady", false);
        // click refuses a disabled item and returns false without sending input, so the counter
        // stays at 1.
        QVERIFY(!h.click("enable2faButton"));
        QCOMPARE(h.window()->property("enables").toInt(), 1);
    }

    void twoFactorOnShowsTheKey() {
        const QString secret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
        QmlHarness h;
        QVERIFY(h.load("property int enables: 0\nproperty int disables: 0\n"
                       "TwoFactorPanel { objectName: 'p'; width: 600; coreReady: true; totpEnabled: true\n"
                       "  totpSecret: '" +
                       secret.toLatin1() +
                       "'\n"
                       "  onEnable2faRequested: enables += 1; onDisable2faRequested: disables += 1 }"));
        QVERIFY(h.visibleTexts().contains("AUTHENTICATOR ANAHTARI"));
        const QString shown = h.item("copyBoxText")->property("text").toString();
        // The displayed key is the 32-character secret split into eight groups of four, while the
        // copy button puts the ungrouped secret on the clipboard.
        QCOMPARE(shown, QString("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP"));
        QVERIFY(h.visibleItems("enable2faButton").isEmpty());
        // Clearing first makes the clipboard comparison depend on the click alone.
        QGuiApplication::clipboard()->clear();
        QVERIFY(h.click("copyButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), secret);
        QCOMPARE(h.item("disable2faButton")->property("text").toString(), QString("Devre dışı bırak"));
        QVERIFY(h.click("disable2faButton"));
        QCOMPARE(h.window()->property("disables").toInt(), 1);
        QCOMPARE(h.window()->property("enables").toInt(), 0);
    }

    void sectionCards_data() {
        QTest::addColumn<bool>("on");
        QTest::newRow("2FA off") << false;
        QTest::newRow("2FA on") << true;
    }
    // Runs once per data row; the row's boolean is spliced into totpEnabled, and the 2FA card's
    // icon, subtitle and badge follow it while the other three cards stay the same.
    void sectionCards() {
        QFETCH(bool, on);
        QmlHarness h;
        QVERIFY(h.load("property int enables: 0\nproperty int disables: 0\n"
                       "ScrollView { anchors.fill: parent\n"
                       "  SecuritySection { objectName: 's'; width: 700; coreReady: true; totpEnabled: " +
                       QByteArray(on ? "true" : "false") +
                       "; totpSecret: 'JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI'\n"
                       "    onEnable2faRequested: enables += 1; onDisable2faRequested: disables += 1 } }"));
        struct Card {
            const char* name;
            QString icon, title, subtitle, badge;
            bool open;
        };
        const QList<Card> cards{
            {"twoFactorCard", on ? "verified_user" : "shield_moon", "İki adımlı doğrulama (2FA)",
             on ? "Açık" : "Kapalı", on ? "AÇIK" : "", true},
            {"trustedDevicesCard", "devices", "Güvenilen cihazlar", "Parolasız (gözetimsiz) erişim", "",
             false},
            {"accessListCard", "shield", "Erişim listesi", "Cihaz ID'sine göre izin / engel", "", false},
            {"auditLogCard", "receipt_long", "Denetim günlüğü", "Kim, ne zaman bağlandı", "", false},
        };
        for (const Card& card : cards) {
            QObject* o = h.find(card.name);
            QVERIFY2(o != nullptr, card.name);
            QCOMPARE(o->property("icon").toString(), card.icon);
            QCOMPARE(o->property("title").toString(), card.title);
            QCOMPARE(o->property("subtitle").toString(), card.subtitle);
            QCOMPARE(o->property("badge").toString(), card.badge);
            QCOMPARE(o->property("initiallyOpen").toBool(), card.open);
        }
        // Only the 2FA card carries an accent, and only while 2FA is on; otherwise it is
        // transparent.
        QCOMPARE(h.find("twoFactorCard")->property("accent").value<QColor>(),
                 on ? QColor(0x10, 0xB9, 0x81) : QColor(Qt::transparent));
    }

    void trustedDevicesListedAndRemovable() {
        // Two devices are written as JSON under the store's key: one with a label and one whose
        // label is null.
        result(store_->write(
            TrustedDevicesStore::kKey,
            QString(R"({"4396197047":{"label":"Ofis","perms":127},"1000000001":{"label":null,"perms":3}})")));
        QmlHarness h;
        QVERIFY(h.load("TrustedDevicesInline { objectName: 'p'; width: 600 }"));
        QVERIFY(loaded(h, "p"));
        // A labelled device shows its label as the title and its ID below it; an unlabelled one
        // shows its ID as the title and a fixed subtitle.
        QCOMPARE(texts(h, "trustedRow", "idRowTitle"), (QStringList{"Ofis", "ID 1000000001"}));
        QCOMPARE(texts(h, "trustedRow", "idRowSub"), (QStringList{"ID 4396197047", "Parolasız erişim"}));
        QVERIFY(h.visibleItems("trustedEmpty").isEmpty());

        // Removing the first row both shrinks the list on screen and deletes the entry from the
        // store, checked by reading the store through a fresh TrustedDevicesStore.
        QVERIFY(h.click(childOf(h.visibleItems("trustedRow").first(), "removeButton")));
        QVERIFY(waitUntil([&] { return h.visibleItems("trustedRow").size() == 1; }));
        QCOMPARE(texts(h, "trustedRow", "idRowTitle"), QStringList{"ID 1000000001"});
        QCOMPARE(result(TrustedDevicesStore(store_).list()).size(), 1);

        // Removing the last device brings up the empty-state placeholder and its two texts.
        QVERIFY(h.click(childOf(h.visibleItems("trustedRow").first(), "removeButton")));
        QVERIFY(waitUntil([&] { return !h.visibleItems("trustedEmpty").isEmpty(); }));
        QVERIFY(h.visibleTexts().contains("Güvenilen cihaz yok"));
        QVERIFY(h.visibleTexts().contains("Bir bağlantıyı onaylarken \"her zaman izin ver\" ile eklenir."));
        QVERIFY(result(TrustedDevicesStore(store_).list()).isEmpty());
    }

    // Spaces alone leave both the store and the field unchanged; spaces inside and around an ID
    // are stripped before it is stored, after which the field is cleared; Return in the field adds
    // as the button does.
    void blockListAddAndRemove() {
        AccessPolicyStore policy(store_);
        QmlHarness h;
        QVERIFY(h.load("AccessListInline { objectName: 'p'; width: 600 }"));
        QVERIFY(loaded(h, "p"));
        QCOMPARE(h.item("accessExplanation")->property("text").toString(),
                 QString("Bu ID'ler asla bağlanamaz."));
        QCOMPARE(h.item("addIdButton")->property("text").toString(), QString("Engelle"));
        QVERIFY(h.visibleTexts().contains("Engellenen cihaz yok"));

        // Blanks only: nothing is added and the field keeps them.
        h.type(h.item("idField"), "   ");
        QVERIFY(h.click("addIdButton"));
        // A rejected entry changes nothing visible, so a fixed pause stands in for a condition to
        // wait on.
        QTest::qWait(100);
        QVERIFY(result(policy.blocklist()).isEmpty());
        QCOMPARE(h.item("idField")->property("text").toString(), QString("   "));

        // Blanks inside and around are removed; Enter adds too.
        h.type(h.item("idField"), " 439 619 7047 ");
        QVERIFY(h.click("addIdButton"));
        QVERIFY(
            waitUntil([&] { return texts(h, "accessRow", "idRowTitle") == QStringList{"ID 4396197047"}; }));
        QCOMPARE(h.item("idField")->property("text").toString(), QString());
        h.type(h.item("idField"), "1000000001");
        // Focus is still in the field from type, so the Return press reaches it.
        h.pressKey(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return h.visibleItems("accessRow").size() == 2; }));
        // The expected list keeps the IDs in the order they were added.
        QCOMPARE(result(policy.blocklist()), (QStringList{"4396197047", "1000000001"}));

        QVERIFY(h.click(childOf(h.visibleItems("accessRow").first(), "removeButton")));
        QVERIFY(
            waitUntil([&] { return texts(h, "accessRow", "idRowTitle") == QStringList{"ID 1000000001"}; }));
        QCOMPARE(result(policy.blocklist()), QStringList{"1000000001"});
        QVERIFY(result(policy.allowlist()).isEmpty());
        // The remaining blocked ID is removed so later tests start with an empty block list.
        result(policy.unblock("1000000001"));
    }

    // Switching to the allow segment reloads the model in mode 1 and changes the explanation, the
    // button label and the empty texts; IDs added then go to the allow list only.
    void allowListMode() {
        AccessPolicyStore policy(store_);
        QmlHarness h;
        QVERIFY(h.load("AccessListInline { objectName: 'p'; width: 600 }"));
        QVERIFY(loaded(h, "p"));
        QVERIFY(h.click("allowSegment"));
        QVERIFY(loaded(h, "p"));
        QCOMPARE(h.find("p")->property("model").value<QObject*>()->property("mode").toInt(), 1);
        QCOMPARE(h.item("accessExplanation")->property("text").toString(),
                 QString("Liste boş değilse YALNIZ bu ID'ler bağlanabilir (beyaz liste)."));
        QCOMPARE(h.item("addIdButton")->property("text").toString(), QString("İzin ver"));
        QVERIFY(h.visibleTexts().contains("İzin listesi boş"));
        QVERIFY(h.visibleTexts().contains("Boşken herkes (engelli hariç) bağlanabilir."));

        h.type(h.item("idField"), "2000000002");
        QVERIFY(h.click("addIdButton"));
        QVERIFY(
            waitUntil([&] { return texts(h, "accessRow", "idRowTitle") == QStringList{"ID 2000000002"}; }));
        QCOMPARE(result(policy.allowlist()), QStringList{"2000000002"});
        QVERIFY(result(policy.blocklist()).isEmpty());

        // Back to the block list: reloaded, so a change made elsewhere meanwhile shows.
        result(policy.block("3000000003"));
        QVERIFY(h.click("blockSegment"));
        QVERIFY(loaded(h, "p"));
        // An ID blocked directly in the store while the allow segment was shown appears after
        // switching back, because each switch reloads.
        QCOMPARE(texts(h, "accessRow", "idRowTitle"), QStringList{"ID 3000000003"});
        QVERIFY(h.click("allowSegment"));
        QVERIFY(loaded(h, "p"));
        QVERIFY(h.click(childOf(h.visibleItems("accessRow").first(), "removeButton")));
        QVERIFY(waitUntil([&] { return !h.visibleItems("accessEmpty").isEmpty(); }));
        QVERIFY(result(policy.allowlist()).isEmpty());
        QCOMPARE(result(policy.blocklist()), QStringList{"3000000003"});
        // Leaves the block list empty for later tests.
        result(policy.unblock("3000000003"));
    }

    // 46 events are recorded, 40 connections for peers 1000000001 to 1000000040 and then the six
    // table rows; the model then holds 40 events and the panel shows 30 rows, newest first.
    void auditLogNewestWithTurkishLabels() {
        result(AuditLog::clear());
        for (int i = 1; i <= 40; ++i) {
            result(AuditLog::record("peer_connected", QString::number(1000000000 + i)));
        }
        struct Expected {
            QString kind;
            std::optional<QString> peer, detail;
            QString title, icon, sub;
        };
        // Recorded in this order, so shown in the reverse one.
        const QList<Expected> table{
            {"auth_granted", "4396197047", std::nullopt, "Erişim verildi", "check_circle", "ID 4396197047"},
            {"auth_denied", std::nullopt, "yanlış parola", "Erişim reddedildi", "block", "yanlış parola"},
            {"access_blocked", "4396197047", std::nullopt, "Engellendi", "block", "ID 4396197047"},
            {"auth_locked", "4396197047", std::nullopt, "auth_locked", "notifications_active",
             "ID 4396197047"},
            {"session_end", "4396197047", "12 sn", "Oturum bitti", "logout", "ID 4396197047 · 12 sn"},
            {"auth_failed", std::nullopt, std::nullopt, "auth_failed", "notifications_active", ""},
        };
        for (const Expected& e : table) {
            result(AuditLog::record(e.kind, e.peer, e.detail));
        }
        QmlHarness h;
        // Tall enough for all 30 rows and the buttons below them without scrolling.
        QVERIFY(h.load("ScrollView { anchors.fill: parent\n AuditLogInline { objectName: 'p'; width: 600 } }",
                       {{"height", 2400}}));
        QVERIFY(loaded(h, "p"));
        QCOMPARE(h.find("p")->property("model").value<QObject*>()->property("events").toList().size(), 40);
        const QList<QQuickItem*> rows = h.visibleItems("auditRow");
        QCOMPARE(rows.size(), 30);
        const QRegularExpression timeForm(R"(^\d\d\.\d\d \d\d:\d\d$)");
        // Row i shows table entry size - 1 - i, so with six entries row 0 is session_end and row 5
        // is auth_granted. Kinds without a label of their own show the raw kind as title with the
        // notifications_active icon, and the subtitle joins peer and detail with a middle dot,
        // hidden when both are absent.
        for (qsizetype i = 0; i < table.size(); ++i) {
            const Expected& e = table[table.size() - 1 - i];
            QQuickItem* row = rows[i];
            QCOMPARE(childOf(row, "auditTitle")->property("text").toString(), e.title);
            QCOMPARE(childOf(row, "auditIcon")->property("name").toString(), e.icon);
            QCOMPARE(childOf(row, "auditSub")->isVisible(), !e.sub.isEmpty());
            QCOMPARE(childOf(row, "auditSub")->property("text").toString(), e.sub);
            // Each time reads as two digits, dot, two digits, a space, then hours and minutes
            // joined by a colon.
            QVERIFY(timeForm.match(childOf(row, "auditTime")->property("text").toString()).hasMatch());
        }
        // Index 6, just past the table rows, holds the newest connection event, for peer
        // 1000000040.
        QCOMPARE(childOf(rows[table.size()], "auditTitle")->property("text").toString(), QString("Bağlandı"));
        QCOMPARE(childOf(rows[table.size()], "auditSub")->property("text").toString(),
                 QString("ID 1000000040"));

        QObject* model = h.find("p")->property("model").value<QObject*>();
        // The export path arrives through the model's exported signal, and the exported file must
        // be exactly as large as the log file.
        QSignalSpy exported(model, SIGNAL(exported(QString)));
        QVERIFY(h.click("exportButton"));
        QVERIFY(waitUntil([&] { return exported.size() == 1; }));
        const QString path = exported.first().first().toString();
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(QFileInfo(path).size(), QFileInfo(AuditLog::logPath()).size());

        // Clearing empties the list and brings up the empty placeholder and its two texts.
        QVERIFY(h.click("clearButton"));
        QVERIFY(waitUntil([&] { return !h.visibleItems("auditEmpty").isEmpty(); }));
        QVERIFY(h.visibleItems("auditRow").isEmpty());
        QVERIFY(h.visibleTexts().contains("Kayıt yok"));
        QVERIFY(h.visibleTexts().contains("Bağlantı olayları burada listelenir."));
    }

    // timeText gives an empty string for an invalid date-time and for a year-1 date, and day.month
    // hours:minutes in local time otherwise.
    void timeTextOfUnreadableTimes() {
        QCOMPARE(AuditLogModel::timeText(QDateTime()), QString());
        QCOMPARE(AuditLogModel::timeText(QDateTime(QDate(1, 1, 1), QTime(0, 0))), QString());
        QCOMPARE(AuditLogModel::timeText(QDateTime(QDate(2025, 3, 7), QTime(14, 5), Qt::LocalTime)),
                 QString("07.03 14:05"));
    }
};

// Returns a new test object without a parent; the caller owns it.
QObject* makeSecurityTest() {
    return new SecurityTest;
}

#include "security_test.moc"
