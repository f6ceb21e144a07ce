// Side channels and the tunnel over one admitted LAN session.
#include "session_test_support.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

using namespace session_test;
using SC = SessionController;
using State = SC::SessionState;

namespace {

using PeekCapsFn = int32_t (*)(void*, uint32_t*, uint32_t*);
using PeekMonitorFn = int32_t (*)(void*, uint32_t*);
using SendMonitorsFn = int32_t (*)(void*, uint32_t);
using TakeFlagFn = int32_t (*)(void*);
using PollCommandFn = int32_t (*)(void*);

// A loopback echo service standing for the service behind the tunnel.
class EchoServer : public QTcpServer {
public:
    // Echoes each read back on the same socket. The loop takes every pending connection, since one
    // signal may cover several, and each socket deletes itself when disconnected.
    EchoServer() {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

// Ten 320x240 H.264 key frames (Annex B, each led by an access unit delimiter), made by ffmpeg.
QList<QByteArray> testAccessUnits() {
    const QString out = QDir(tempRoot()).filePath("frames.h264");
    QProcess ffmpeg;
    // -g 1 makes every frame a key frame, aud=1 puts an access unit delimiter before each, and
    // repeat-headers=1 repeats the parameter sets, so every unit can be decoded alone.
    ffmpeg.start("ffmpeg", {"-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=320x240:rate=10",
                            "-frames:v",
                            "10",
                            "-c:v",
                            "libx264",
                            "-g",
                            "1",
                            "-x264-params",
                            "aud=1:repeat-headers=1",
                            "-pix_fmt",
                            "yuv420p",
                            "-f",
                            "h264",
                            out});
    // A missing or failing ffmpeg gives an empty list, and the recording test then fails with its
    // own message.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) {
        return {};
    }
    QFile f(out);
    f.open(QIODevice::ReadOnly);
    const QByteArray stream = f.readAll();
    // A four-byte start code followed by the access unit delimiter NAL type.
    const QByteArray aud("\x00\x00\x00\x01\x09", 5);
    QList<QByteArray> units;
    // Each unit runs from one delimiter up to the byte before the next; the last runs to the end
    // of the stream. Delimiters at 0 and 900 in a 2000-byte stream give units of 900 and 1100
    // bytes. Bytes before the first delimiter are dropped.
    for (qsizetype at = stream.indexOf(aud); at >= 0;) {
        const qsizetype next = stream.indexOf(aud, at + 5);
        units.append(stream.mid(at, next < 0 ? -1 : next - at));
        at = next;
    }
    return units;
}

// Accumulates reads until at least as many bytes as were sent have come back. On timeout it
// returns the partial data, so the caller's compare shows what arrived.
QByteArray roundTrip(QTcpSocket& socket, const QByteArray& bytes) {
    socket.write(bytes);
    QByteArray got;
    waitUntil([&] {
        got += socket.readAll();
        return got.size() >= bytes.size();
    });
    return got;
}

} // namespace

class SessionChannelsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Side> host_;
    std::unique_ptr<Side> viewer_;

    void* hostHandle() const { return (*host_)->transportHandle(); }

private slots:
    // One admitted session is shared by every test in declaration order. Later tests rely on
    // earlier ones, such as the tunnel left open for sessionEndReleasesTunnelPort.
    void initTestCase() {
        host_ = makeSide("ch-host");
        viewer_ = makeSide("ch-viewer");
        Side& host = *host_;
        Side& viewer = *viewer_;
        host->setUnattendedPassword("pw");
        // Chosen before connecting: the first connected tick sends this profile's caps.
        viewer->setQualityProfile(SC::QualityProfile::dataSaver);
        // Set before the session starts, so clipboardRoundTripWithoutEcho can check it never
        // reached the host.
        viewer.clipboard->text = "copied before the session";
        host->startHost(false);
        viewer->connect(lanAddress(), "pw", "");
        QVERIFY(waitAdmitted(host, viewer));
    }

    void capsOfTheChosenProfile() {
        // The peek returns 1 once the host holds caps. dataSaver is expected to send 1280 and 2.5
        // Mbit/s, and balanced 1920 and 8 Mbit/s.
        auto peek = hostFn<PeekCapsFn>("koravent_transport_peek_viewer_caps");
        uint32_t dimension = 0;
        uint32_t bitrate = 0;
        QVERIFY(waitUntil([&] { return peek(hostHandle(), &dimension, &bitrate) == 1; }));
        QCOMPARE(dimension, 1280u);
        QCOMPARE(bitrate, 2'500'000u);
        (*viewer_)->setQualityProfile(SC::QualityProfile::balanced);
        QVERIFY(
            waitUntil([&] { return peek(hostHandle(), &dimension, &bitrate) == 1 && dimension == 1920u; }));
        QCOMPARE(bitrate, 8'000'000u);
        // The host ignores profile changes.
        (*host_)->setQualityProfile(SC::QualityProfile::high);
        QCOMPARE((*host_)->qualityProfile(), SC::QualityProfile::automatic);
    }

    void keyFrameRequestsAfterAdmission() {
        // Admission asked for five on consecutive ticks; requestKeyframe asks now and four more follow.
        auto take = hostFn<TakeFlagFn>("koravent_transport_take_keyframe_request");
        // Waiting 1.8 s lets the requests sent on admission run out. One take then clears any flag
        // still set on the host, so the count starts from zero.
        pump(1800);
        QCOMPARE((*viewer_)->keyframeRequestsLeft(), 0);
        take(hostHandle());
        int seen = 0;
        (*viewer_)->requestKeyframe();
        QCOMPARE((*viewer_)->keyframeRequestsLeft(), 4);
        // The predicate never succeeds, so this polls for the full 1800 ms and counts each time
        // the host finds a fresh request. One immediate request plus four follow-ups gives 5.
        waitUntil(
            [&] {
                seen += take(hostHandle()) == 1 ? 1 : 0;
                return false;
            },
            1800);
        QCOMPARE((*viewer_)->keyframeRequestsLeft(), 0);
        QVERIFY2(seen == 5, qPrintable(QString::number(seen)));
    }

    void receiverRateReported() {
        using PeekRateFn = int32_t (*)(void*);
        auto peek = hostFn<PeekRateFn>("koravent_transport_peek_receiver_rate");
        QVERIFY(waitUntil([&] { return peek(hostHandle()) >= 0; }, 3000));
    }

    void monitorSelection() {
        Side& viewer = *viewer_;
        auto sendMonitors = hostFn<SendMonitorsFn>("koravent_transport_send_monitor_list");
        auto peekSelected = hostFn<PeekMonitorFn>("koravent_transport_peek_selected_monitor");
        QCOMPARE(sendMonitors(hostHandle(), 2), 1);
        QVERIFY(waitUntil([&] { return viewer->monitorCount() == 2; }));
        // Preset to 99, so a peek that wrote nothing is easy to tell apart.
        uint32_t index = 99;
        // With two monitors, index 3 is out of range and 0 is already selected. Neither sends a
        // selection, so after 400 ms the peek still reports none.
        viewer->selectMonitor(3);
        viewer->selectMonitor(0); // the current one
        pump(400);
        QCOMPARE(peekSelected(hostHandle(), &index), 0);
        viewer->selectMonitor(1);
        QCOMPARE(viewer->selectedMonitor(), 1);
        QVERIFY(waitUntil([&] { return peekSelected(hostHandle(), &index) == 1; }));
        QCOMPARE(index, 1u);
    }

    void privacyAndRemoteCommands() {
        auto poll = hostFn<PollCommandFn>("koravent_transport_poll_remote_command");
        (*viewer_)->setPrivacy(true);
        (*viewer_)->setPrivacy(true);
        (*viewer_)->sendRemoteCommand(0);
        (*host_)->sendRemoteCommand(2); // the host sends no commands
        // Expects [5, 0]. The two identical setPrivacy(true) calls yield a single 5, then remote
        // command 0 follows, and the host's own command 2 never arrives.
        QList<int> got;
        QVERIFY(waitUntil([&] {
            for (int c = poll(hostHandle()); c >= 0; c = poll(hostHandle())) {
                got.append(c);
            }
            return got.size() >= 2;
        }));
        // The extra 300 ms gives any late duplicate a chance to show up before the comparison.
        pump(300);
        for (int c = poll(hostHandle()); c >= 0; c = poll(hostHandle())) {
            got.append(c);
        }
        QCOMPARE(got, (QList<int>{5, 0}));
        (*viewer_)->setPrivacy(false);
        QVERIFY(waitUntil([&] { return poll(hostHandle()) == 6; }));
    }

    void clipboardRoundTripWithoutEcho() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        // What was on the viewer's clipboard before the session never went out.
        QVERIFY(!host.clipboard->writes.contains("copied before the session"));
        viewer.clipboard->text = "from the viewer";
        QVERIFY(waitUntil([&] { return host.clipboard->text == "from the viewer"; }, 3000));
        // Waiting 1.6 s gives a possible echo time to happen before checking there was none.
        pump(1600);
        QVERIFY(viewer.clipboard->writes.isEmpty()); // not echoed back
        host.clipboard->text = "from the host";
        QVERIFY(waitUntil([&] { return viewer.clipboard->text == "from the host"; }, 3000));
        pump(1600);
        // Each side's clipboard was written exactly once, and only with the other side's text.
        QCOMPARE(host.clipboard->writes, QStringList{"from the viewer"});
        QCOMPARE(viewer.clipboard->writes, QStringList{"from the host"});
    }

    void chatWithUnreadCount() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        // The whitespace-only message is dropped. The others keep their surrounding spaces, so two
        // entries result. Messages of one's own are marked mine and don't count as unread.
        viewer->sendChat("   ");
        viewer->sendChat("  merhaba  ");
        viewer->sendChat("ikinci");
        QCOMPARE(viewer->chat().size(), 2);
        QVERIFY(viewer->chat().first().mine);
        QCOMPARE(viewer->unreadChat(), 0);
        QVERIFY(waitUntil([&] { return host->chat().size() == 2; }));
        QCOMPARE(host->chat().at(0).text, QStringLiteral("  merhaba  "));
        QVERIFY(!host->chat().at(0).mine);
        QCOMPARE(host->unreadChat(), 2);
        QCOMPARE(host->chatModel().at(1).toMap().value("text").toString(), QStringLiteral("ikinci"));
        host->markChatRead();
        QCOMPARE(host->unreadChat(), 0);
        host->sendChat("cevap");
        QVERIFY(waitUntil([&] { return viewer->unreadChat() == 1; }));
    }

    void recordingWritesDecodableMp4() {
        Side& viewer = *viewer_;
        const QList<QByteArray> units = testAccessUnits();
        QVERIFY2(units.size() == 10, "ffmpeg with libx264 is needed to make test frames");
        (*host_)->toggleRecording(); // only the viewer records
        QVERIFY(!(*host_)->recording());
        viewer->toggleRecording();
        QVERIFY(viewer->recording());
        // Starting a recording queues key frame requests the way requestKeyframe does, leaving
        // four to follow.
        QCOMPARE(viewer->keyframeRequestsLeft(), 4);
        using PushFn = int32_t (*)(void*, const uint8_t*, uint64_t, bool);
        auto push = hostFn<PushFn>("koravent_transport_push_frame");
        // Pushes each access unit through the host's core, 60 ms apart, and then waits 300 ms so
        // the viewer receives them before recording stops.
        for (const QByteArray& unit : units) {
            push(hostHandle(), reinterpret_cast<const uint8_t*>(unit.constData()),
                 static_cast<uint64_t>(unit.size()), true);
            pump(60);
        }
        pump(300);
        viewer->toggleRecording();
        QVERIFY(!viewer->recording());
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        const QStringList files = QDir(downloads).entryList({"koravent_*.mp4"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        // The file name carries a timestamp down to milliseconds.
        static const QRegularExpression name(R"(^koravent_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}\.mp4$)");
        QVERIFY2(name.match(files.first()).hasMatch(), qPrintable(files.first()));
        QProcess probe;
        // ffprobe counts the frames it decodes from the first video stream. At least one is
        // required, not all ten.
        probe.start("ffprobe",
                    {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=nb_read_frames", "-of", "csv=p=0", QDir(downloads).filePath(files.first())});
        QVERIFY(probe.waitForFinished(30000));
        const int decoded = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toInt();
        QVERIFY2(decoded >= 1, qPrintable(QString::number(decoded)));
    }

    void tunnelThroughEchoService() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        EchoServer echo;
        QVERIFY(echo.listen(QHostAddress::LocalHost, 0));
        // The host side refuses with its own error string and opens no listener.
        QCOMPARE(host->openTunnel(0, "127.0.0.1", echo.serverPort()), QStringLiteral("oturum yok"));
        QTcpServer squatter;
        // This server holds a port so the viewer's listen on it fails. The error must carry the
        // 18-character prefix plus a non-empty reason.
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        const QString busy = viewer->openTunnel(squatter.serverPort(), "127.0.0.1", echo.serverPort());
        QVERIFY2(busy.startsWith("port dinlenemedi: ") && busy.size() > 18, qPrintable(busy));
        QVERIFY(!viewer->tunnelOpen());

        // A null string means success. Port 0 lets the system pick one, which tunnelPort then
        // reports.
        QVERIFY(viewer->openTunnel(0, "127.0.0.1", echo.serverPort()).isNull());
        QVERIFY(viewer->tunnelOpen());
        const quint16 port = static_cast<quint16>(viewer->tunnelPort());
        // A second open while one is already open is refused.
        QCOMPARE(viewer->openTunnel(0, "127.0.0.1", 1), QStringLiteral("tünel zaten açık"));

        // nextTunnelId rises once for each accepted local connection. Waiting for +1 and then +2
        // makes sure each socket has its id before data flows.
        const quint32 first = viewer->nextTunnelId();
        QTcpSocket a;
        a.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitUntil([&] { return viewer->nextTunnelId() == first + 1; }));
        QTcpSocket b;
        b.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitUntil([&] { return viewer->nextTunnelId() == first + 2; }));
        QCOMPARE(roundTrip(a, "hello through a"), QByteArray("hello through a"));
        QCOMPARE(roundTrip(b, "and b"), QByteArray("and b"));
        // 300000 bytes follow the pattern i*7 cut to a byte, so lost or reordered chunks would
        // mostly show up as a mismatch once roundTrip reassembles them.
        QByteArray big(300000, 'x');
        for (int i = 0; i < big.size(); ++i) {
            big[i] = static_cast<char>(i * 7);
        }
        QCOMPARE(roundTrip(a, big), big);
        // The local client closes; the other connection is unaffected.
        a.disconnectFromHost();
        pump(200);
        QCOMPARE(roundTrip(b, "still here"), QByteArray("still here"));
    }

    void sessionEndReleasesTunnelPort() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        // Uses the tunnel left open by tunnelThroughEchoService.
        const quint16 port = static_cast<quint16>(viewer->tunnelPort());
        QVERIFY(port != 0);
        endSession(host, viewer);
        QVERIFY(!viewer->tunnelOpen());
        QTcpServer again;
        // Listening again on the same port only succeeds if ending the session closed the viewer's
        // listener.
        QVERIFY(again.listen(QHostAddress::LocalHost, port));
    }

    void cleanupTestCase() {
        host_.reset();
        viewer_.reset();
        pump(200);
    }
};

// Returns a new heap instance that the caller owns.
QObject* makeSessionChannelsTest() {
    return new SessionChannelsTest;
}

#include "session_channels_test.moc"
