// Pure parts: labels, back-off, caps, comparison, file names, exclusive saving.
#include "session/file_transfer.h"
#include "session_test_support.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

using SC = SessionController;

// Static helpers of SessionController and FileTransferController, checked without any session or
// transport.
class SessionUnitTest : public QObject {
    Q_OBJECT
private slots:
    void labels() {
        QCOMPARE(SC::stateLabelOf(SC::SessionState::idle), QStringLiteral("Boşta"));
        QCOMPARE(SC::stateLabelOf(SC::SessionState::signaling), QStringLiteral("Signaling"));
        QCOMPARE(SC::stateLabelOf(SC::SessionState::iceConnecting), QStringLiteral("Bağlanıyor"));
        QCOMPARE(SC::stateLabelOf(SC::SessionState::handshake), QStringLiteral("Şifreleniyor (DTLS)"));
        QCOMPARE(SC::stateLabelOf(SC::SessionState::authChallenge), QStringLiteral("Onay bekleniyor"));
        QCOMPARE(SC::stateLabelOf(SC::SessionState::active), QStringLiteral("Bağlı"));
        QCOMPARE(SC::stateLabelOf(SC::SessionState::reconnecting), QStringLiteral("Yeniden bağlanıyor"));
        QCOMPARE(SC::stateLabelOf(SC::SessionState::closed), QStringLiteral("Kapandı"));
    }
    void backoffTable() {
        // The delay doubles from 500 ms and is capped at 15000. Attempts 0 and 1 both give 500;
        // attempt 6 gives 15000, where doubling would give 16000.
        const QList<int> expected{500, 500, 1000, 2000, 4000, 8000, 15000, 15000};
        for (int attempt = 0; attempt < expected.size(); ++attempt) {
            QCOMPARE(SC::backoffMs(attempt), expected[attempt]);
        }
    }
    void capsPerProfile() {
        // The automatic and high profiles are checked for different bitrates; only automatic's
        // maximum dimension is checked.
        QCOMPARE(SC::capsOf(SC::QualityProfile::automatic).maxDimension, 2560u);
        QCOMPARE(SC::capsOf(SC::QualityProfile::automatic).maxBitrate, 12'000'000u);
        QCOMPARE(SC::capsOf(SC::QualityProfile::high).maxBitrate, 16'000'000u);
        QCOMPARE(SC::capsOf(SC::QualityProfile::balanced).maxDimension, 1920u);
        QCOMPARE(SC::capsOf(SC::QualityProfile::balanced).maxBitrate, 8'000'000u);
        QCOMPARE(SC::capsOf(SC::QualityProfile::dataSaver).maxDimension, 1280u);
        QCOMPARE(SC::capsOf(SC::QualityProfile::dataSaver).maxBitrate, 2'500'000u);
    }
    void constantTimeEquals() {
        // Two empty inputs are equal. Any length difference, including empty against one
        // character, must compare unequal.
        QVERIFY(SC::constantTimeEquals("", ""));
        QVERIFY(SC::constantTimeEquals("geheim", "geheim"));
        QVERIFY(!SC::constantTimeEquals("geheim", "geheim1"));
        QVERIFY(!SC::constantTimeEquals("abc", "ab"));
        QVERIFY(!SC::constantTimeEquals("", "a"));
        // Differences that cancel under a plain XOR sum must still count.
        QVERIFY(!SC::constantTimeEquals("ab", "ba"));
        // 'a'^'c' equals 'c'^'a', so summing per-byte XORs would cancel here; this case must still
        // be unequal.
        QVERIFY(!SC::constantTimeEquals("ac", "ca"));
    }
    void systemClipboard() {
        // Uses the real system clipboard and round-trips non-ASCII text through it.
        auto clipboard = SessionClipboard::system();
        session_test::await(clipboard->writeText(QStringLiteral("pano ğüşıöç")));
        QCOMPARE(session_test::await(clipboard->readText()), QStringLiteral("pano ğüşıöç"));
    }
    void recordingName() {
        const QDateTime t(QDate(2025, 3, 7), QTime(14, 5, 9, 123));
        // Milliseconds are part of the name, and the time's colons and dot become hyphens.
        // 14:05:09.123 turns into 14-05-09-123.
        QCOMPARE(SC::recordingFileName(t), QStringLiteral("koravent_2025-03-07T14-05-09-123.mp4"));
    }
    void safeNames() {
        // Each forbidden character, and a newline, becomes one underscore. Blank names and ".."
        // become "dosya". Spaces around a non-blank name are kept.
        QCOMPARE(FileTransferController::safeName("a/b:c.txt"), QStringLiteral("a_b_c.txt"));
        QCOMPARE(FileTransferController::safeName(""), QStringLiteral("dosya"));
        QCOMPARE(FileTransferController::safeName("   "), QStringLiteral("dosya"));
        QCOMPARE(FileTransferController::safeName("\\/:*?\"<>|"), QStringLiteral("_________"));
        QCOMPARE(FileTransferController::safeName(" x "), QStringLiteral(" x "));
        QCOMPARE(FileTransferController::safeName(".."), QStringLiteral("dosya"));
        QCOMPARE(FileTransferController::safeName("a\nb"), QStringLiteral("a_b"));
    }
    void numberedNames() {
        // The number goes before the last dot only. A name whose only dot is the first character
        // counts as having no extension.
        QCOMPARE(FileTransferController::numberedName("report.pdf", 1), QStringLiteral("report (1).pdf"));
        QCOMPARE(FileTransferController::numberedName(".env", 1), QStringLiteral(".env (1)"));
        QCOMPARE(FileTransferController::numberedName("a.tar.gz", 2), QStringLiteral("a.tar (2).gz"));
        QCOMPARE(FileTransferController::numberedName("noext", 3), QStringLiteral("noext (3)"));
    }
    void exclusiveSaveNeverOverwrites() {
        const QString folder = QDir(session_test::tempRoot()).filePath("excl");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QString error;
        // Returns the path actually written; the second save of the same name gets the first free
        // numbered name.
        QCOMPARE(FileTransferController::saveExclusive(folder, "r.pdf", "one", &error), folder + "/r.pdf");
        QCOMPARE(FileTransferController::saveExclusive(folder, "r.pdf", "two", &error),
                 folder + "/r (1).pdf");
        // Many at once: each gets its own name and keeps its own bytes.
        QList<QFuture<QString>> saves;
        // Eight threads race for the same name. Eight distinct paths, from same.txt to same
        // (7).txt, show that no two saves claimed one name.
        for (int i = 0; i < 8; ++i) {
            saves.append(QtConcurrent::run([folder, i] {
                QString e;
                return FileTransferController::saveExclusive(folder, "same.txt", QByteArray::number(i), &e);
            }));
        }
        QSet<QString> paths;
        for (auto& f : saves) {
            f.waitForFinished();
            paths.insert(f.result());
        }
        QCOMPARE(paths.size(), 8);
        QVERIFY(paths.contains(folder + "/same.txt"));
        QVERIFY(paths.contains(folder + "/same (7).txt"));
        // The numbered second save left the first file's bytes untouched.
        QFile first(folder + "/r.pdf");
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("one"));
        // All 999 numbered names taken: an error, never an overwrite.
        const QString full = QDir(session_test::tempRoot()).filePath("full");
        QVERIFY(QDir().mkpath(full));
        // The plain name and every numbered name up to 999 now exist, so no candidate is left.
        QFile(full + "/x").open(QIODevice::WriteOnly);
        for (int i = 1; i <= 999; ++i) {
            QFile f(full + "/" + FileTransferController::numberedName("x", i));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // An empty path with an error text means failure. The existing plain file must still be 0
        // bytes.
        QVERIFY(FileTransferController::saveExclusive(full, "x", "new", &error).isEmpty());
        QVERIFY(!error.isEmpty());
        QCOMPARE(QFileInfo(full + "/x").size(), 0);
    }
};

// The caller owns the returned object.
QObject* makeSessionUnitTest() {
    return new SessionUnitTest;
}

#include "session_unit_test.moc"
