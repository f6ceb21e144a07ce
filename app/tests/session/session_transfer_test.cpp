// File transfer between two admitted controllers, and what a peer may announce.
#include "session/file_transfer.h"
#include "session_test_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace session_test;
using SC = SessionController;

namespace {

// Creates the sender's source file in the test temp root's "outgoing" folder. It truncates any
// earlier file of that name, so a reused name such as report.pdf carries the new bytes. Returns
// the path that is handed to sendFile.
QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString dir = QDir(tempRoot()).filePath("outgoing");
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

// Deterministic bytes that differ at neighbouring offsets, so a shifted, dropped or repeated chunk
// shows up as a content mismatch. With seed 1 the bytes run 1, 32, 63, … and wrap modulo 256.
QByteArray pattern(qsizetype size, int seed) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
    }
    return bytes;
}

// A path that cannot be opened yields a fixed marker instead of empty bytes, so a missing file
// fails a comparison with an expected empty file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// The tests share one admitted host/viewer pair and run in declaration order. saved_ keeps growing
// across tests, which is why each test waits for a running total (1, 2, 3, 5, 8, 10) rather than a
// count of its own.
class SessionTransferTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Side> host_;
    std::unique_ptr<Side> viewer_;
    // Every path the host's controller reported through fileSaved, in the order reported.
    QStringList saved_;
    // Host status texts with consecutive repeats dropped. A test can ask whether a status appeared
    // at any point, even after later statuses replaced it.
    QStringList hostStatuses_;
    // Where received files are expected to land, directly in the folder and never below it.
    QString downloads_;

    FileTransferController* hostFiles() const { return (*host_)->fileTransfer(); }
    // The viewer's raw transport handle. It lets a test send file messages through the core
    // directly, acting as a peer that announces whatever it likes.
    void* viewerHandle() const { return (*viewer_)->transportHandle(); }

    // Sends one file viewer -> host and returns the progress values the sender showed.
    QList<double> send(const QString& path) {
        // Only changes seen while sending() is true are recorded. A file of n full chunks
        // therefore yields n values, and an empty file yields none.
        QList<double> progress;
        auto* files = (*viewer_)->fileTransfer();
        auto c = QObject::connect(files, &FileTransferController::changed, [&] {
            if (files->sending()) {
                progress.append(files->progress());
            }
        });
        await((*viewer_)->sendFile(path));
        // The lambda captures the local list by reference, so it must be disconnected before the
        // list goes out of scope.
        QObject::disconnect(c);
        return progress;
    }

private slots:
    void initTestCase() {
        host_ = makeSide("ft-host");
        viewer_ = makeSide("ft-viewer");
        downloads_ = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // Starting from an empty downloads folder keeps leftovers from earlier runs from shifting
        // the " (n)" numbering the tests expect.
        QDir(downloads_).removeRecursively();
        QObject::connect(hostFiles(), &FileTransferController::fileSaved,
                         [this](const QString& p) { saved_.append(p); });
        QObject::connect(hostFiles(), &FileTransferController::changed, [this] {
            // Compares only with the last entry, so the same status may appear again later after a
            // different one.
            if (hostStatuses_.isEmpty() || hostStatuses_.last() != hostFiles()->status()) {
                hostStatuses_.append(hostFiles()->status());
            }
        });
        (*host_)->setUnattendedPassword("pw");
        (*host_)->startHost(false);
        (*viewer_)->connect(lanAddress(), "pw", "");
        // Every test below assumes this admitted session.
        QVERIFY(waitAdmitted(*host_, *viewer_));
    }

    void exactlyOneChunk() {
        // The size is exactly one chunk, going by twoChunks, so the sender reports a single
        // progress value of 1.0.
        const QByteArray bytes = pattern(16384, 1);
        QCOMPARE(send(writeFile("one.bin", bytes)), QList<double>{1.0});
        QCOMPARE((*viewer_)->fileTransfer()->status(), QStringLiteral("Gönderildi: one.bin"));
        QVERIFY(!(*viewer_)->fileTransfer()->sending());
        // The host saves asynchronously, so the test waits for the signal before checking the path
        // and bytes.
        QVERIFY(waitUntil([&] { return saved_.size() == 1; }));
        QCOMPARE(saved_.last(), downloads_ + "/one.bin");
        QCOMPARE(readAll(saved_.last()), bytes);
        // By now the receiving status has been replaced by the saved status, so it is looked up in
        // the history.
        QVERIFY(hostStatuses_.contains("Dosya alınıyor: one.bin"));
        QCOMPARE(hostFiles()->status(), QStringLiteral("Dosya kaydedildi: one.bin"));
    }

    void twoChunks() {
        // One byte over a chunk: the first chunk gives 16384/16385 ≈ 0.99994, and the one-byte
        // second chunk gives 1.0.
        const QByteArray bytes = pattern(16385, 2);
        const QList<double> progress = send(writeFile("two.bin", bytes));
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress.at(0), 16384.0 / 16385.0);
        QCOMPARE(progress.at(1), 1.0);
        QVERIFY(waitUntil([&] { return saved_.size() == 2; }));
        QCOMPARE(readAll(saved_.last()), bytes);
    }

    void emptyFile() {
        // No chunk is sent, so no progress value is shown, yet the host still saves a zero-byte
        // file.
        QCOMPARE(send(writeFile("empty.txt", {})), QList<double>{});
        QVERIFY(waitUntil([&] { return saved_.size() == 3; }));
        QCOMPARE(QFileInfo(saved_.last()).size(), 0);
    }

    void sameNameIsNumbered() {
        // The second file of the same name goes to "report (1).pdf" and the first is left as it
        // was; saved_ grows from 3 to 5.
        send(writeFile("report.pdf", "first"));
        send(writeFile("report.pdf", "second"));
        QVERIFY(waitUntil([&] { return saved_.size() == 5; }));
        QCOMPARE(readAll(downloads_ + "/report.pdf"), QByteArray("first"));
        QCOMPARE(readAll(downloads_ + "/report (1).pdf"), QByteArray("second"));
    }

    void unsafeNamesAreMadeSafe() {
        // Each transfer is an offer (id, name, announced size), then its chunks, then an end, all
        // sent on the viewer's transport.
        KoraventCore& c = core();
        c.transportSendFileOffer(viewerHandle(), 700, "a/b:c.txt", 3);
        c.transportSendFileChunk(viewerHandle(), 700, "abc");
        c.transportSendFileEnd(viewerHandle(), 700);
        // Slashes become underscores, so the dots stay inside one file name in downloads.
        c.transportSendFileOffer(viewerHandle(), 701, "../../escape", 1);
        c.transportSendFileChunk(viewerHandle(), 701, "x");
        c.transportSendFileEnd(viewerHandle(), 701);
        // A name of ".." alone becomes the fallback name "dosya".
        c.transportSendFileOffer(viewerHandle(), 702, "..", 1);
        c.transportSendFileChunk(viewerHandle(), 702, "y");
        c.transportSendFileEnd(viewerHandle(), 702);
        QVERIFY(waitUntil([&] { return saved_.size() == 8; }));
        QCOMPARE(readAll(downloads_ + "/a_b_c.txt"), QByteArray("abc"));
        QCOMPARE(readAll(downloads_ + "/.._.._escape"), QByteArray("x"));
        QCOMPARE(readAll(downloads_ + "/dosya"), QByteArray("y"));
        // This covers every file saved so far in the run, not only these three.
        for (const QString& p : saved_) {
            QCOMPARE(QFileInfo(p).absolutePath(), downloads_);
        }
    }

    // Two transfers of the same name are collected at once with their chunks interleaved. Which
    // one gets the plain name is not fixed, so the contents are compared as a set.
    void twoFilesOfOneNameAtOnce() {
        KoraventCore& c = core();
        c.transportSendFileOffer(viewerHandle(), 800, "twin.txt", 5);
        c.transportSendFileOffer(viewerHandle(), 801, "twin.txt", 5);
        c.transportSendFileChunk(viewerHandle(), 800, "left.");
        c.transportSendFileChunk(viewerHandle(), 801, "right");
        c.transportSendFileEnd(viewerHandle(), 800);
        c.transportSendFileEnd(viewerHandle(), 801);
        QVERIFY(waitUntil([&] { return saved_.size() == 10; }));
        const QSet<QByteArray> contents{readAll(downloads_ + "/twin.txt"),
                                        readAll(downloads_ + "/twin (1).txt")};
        QCOMPARE(contents, (QSet<QByteArray>{"left.", "right"}));
    }

    void sizeLimits() {
        KoraventCore& c = core();
        // 2147483648 bytes is 2048 × 1024 × 1024, the figure in the rejection text. One byte over
        // is rejected, and exactly the limit is accepted.
        const quint64 limit = 2147483648ULL;
        c.transportSendFileOffer(viewerHandle(), 900, "huge.bin", limit + 1);
        QVERIFY(waitUntil(
            [&] { return hostStatuses_.contains("Dosya reddedildi (çok büyük, >2048MB): huge.bin"); }));
        c.transportSendFileOffer(viewerHandle(), 901, "limit.bin", limit);
        QVERIFY(waitUntil([&] { return hostStatuses_.contains("Dosya alınıyor: limit.bin"); }));
        // The accepted but unfinished offer counts its full announced size against the budget
        // before any chunk arrives.
        QCOMPARE(hostFiles()->incomingAnnouncedBytes(), limit);
        // Together with the one being collected this would pass the limit.
        c.transportSendFileOffer(viewerHandle(), 902, "one-more.bin", 1);
        // limit + 1 in total, so this is rejected even though 1 byte is tiny on its own.
        QVERIFY(waitUntil(
            [&] { return hostStatuses_.contains("Dosya reddedildi (çok büyük, >2048MB): one-more.bin"); }));
        // Chunk and end for the rejected id; the final check confirms they produce no file.
        c.transportSendFileChunk(viewerHandle(), 902, "z");
        c.transportSendFileEnd(viewerHandle(), 902);
        // Dropping the incomplete file frees its share; more data than announced is then cancelled.
        (*host_)->fileTransfer()->reset();
        // Reset dropped the unfinished limit.bin, so nothing counts against the budget any more.
        QCOMPARE(hostFiles()->incomingAnnouncedBytes(), 0u);
        // Announces 2 bytes and sends 3; the excess cancels the transfer instead of saving it.
        c.transportSendFileOffer(viewerHandle(), 905, "liar2.bin", 2);
        c.transportSendFileChunk(viewerHandle(), 905, "abc");
        c.transportSendFileEnd(viewerHandle(), 905);
        QVERIFY(waitUntil([&] { return hostStatuses_.last() == "Dosya çok büyük — transfer iptal edildi"; }));
        // Gives any stray save time to happen before checking that neither file exists.
        pump(400);
        QVERIFY(!QFile::exists(downloads_ + "/liar2.bin"));
        QVERIFY(!QFile::exists(downloads_ + "/one-more.bin"));
    }

    void sendLoopYieldsAndIgnoresSecondSend() {
        auto* files = (*viewer_)->fileTransfer();
        // Twenty chunks, so changed fires at least twenty times during the send.
        const QString path = writeFile("yield.bin", pattern(20 * 16384, 3));
        int turns = 0;
        QTimer ticker;
        // A zero-interval timer counts event-loop turns. If the whole send ran in one turn, every
        // chunk would see the same count.
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        ticker.start();
        QList<int> turnsAtChunk;
        auto c =
            QObject::connect(files, &FileTransferController::changed, [&] { turnsAtChunk.append(turns); });
        // sendFile returns while chunks are still pending, so the second send below hits a busy
        // controller.
        QFuture<void> sending = (*viewer_)->sendFile(path);
        QVERIFY(!sending.isFinished());
        QVERIFY(files->sending());
        const quint32 nextId = files->nextTransferId();
        // A send while busy comes back finished at once and takes no transfer id.
        QVERIFY((*viewer_)->sendFile(writeFile("other.bin", "x")).isFinished());
        QCOMPARE(files->nextTransferId(), nextId);
        await(sending);
        QObject::disconnect(c);
        QVERIFY(turnsAtChunk.size() >= 20);
        // Other events ran between the chunks.
        QVERIFY(turnsAtChunk.last() - turnsAtChunk.first() >= 19);
        QVERIFY(waitUntil([&] { return QFile::exists(downloads_ + "/yield.bin"); }));
        // The content is waited for on its own, so the check does not depend on the file appearing
        // with all its bytes at once.
        QVERIFY(waitUntil([&] { return readAll(downloads_ + "/yield.bin") == pattern(20 * 16384, 3); }));
    }

    void cleanupTestCase() {
        // The session is ended while both sides still exist. The pump then lets queued work run
        // before the test object goes away.
        endSession(*host_, *viewer_);
        host_.reset();
        viewer_.reset();
        pump(200);
    }
};

// The caller owns the returned object.
QObject* makeSessionTransferTest() {
    return new SessionTransferTest;
}

#include "session_transfer_test.moc"
