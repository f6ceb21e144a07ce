// Updater against a manifest server on 127.0.0.1 (an in-process QTcpServer) with the real core's
// verification: manifests are signed by openssl with the test key that koravent_ffi_testkey trusts.
// The desktop's URL handler is replaced, so no browser is ever started.
#include "ffi/koravent_core.h"
#include "update/updater.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <optional>

namespace {

// The exact debug line expected when signature verification rejects a manifest. Each manifests row
// states whether it must appear among the captured messages.
constexpr const char* kInvalidLine = "koravent-updater: manifest imzası GEÇERSİZ — güncelleme reddedildi";
// The query with & is there so openDownload can be checked to open this URL byte for byte.
const QString kUrl = QStringLiteral("https://downloads.koravent.example/koravent-1.0.1.deb?a=1&b=2");
// 64 hex characters, signed together with the version and url in every manifest.
const QString kSha = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

QStringList debugLines;
QtMessageHandler previousHandler = nullptr;
// Stores every message text so tests can look for kInvalidLine, then forwards it so normal output
// still appears. previousHandler is set in initTestCase before this handler is installed.
void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    debugLines.append(text);
    previousHandler(type, context, text);
}

// Base64 Ed25519 signature of text by openssl with the given key (one-shot signing reads a file).
QString opensslSign(const QByteArray& text,
                    const QString& keyFile = QStringLiteral(KORAVENT_TEST_MANIFEST_KEY)) {
    QTemporaryFile message;
    // The flush makes the bytes visible on disk before openssl reads the file by name. Any write
    // failure yields an empty signature.
    if (!message.open() || message.write(text) != text.size() || !message.flush()) {
        return QString();
    }
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                   QStringLiteral("-inkey"), keyFile, QStringLiteral("-in"), message.fileName()});
    openssl.waitForFinished(10000);
    const QByteArray signature = openssl.readAllStandardOutput();
    // An Ed25519 signature is 64 bytes. Any other output, such as an openssl error or no openssl
    // at all, gives an empty string, which initTestCase checks for.
    return signature.size() == 64 ? QString::fromLatin1(signature.toBase64()) : QString();
}

QJsonObject manifest(const QString& version, const QString& url = kUrl) {
    // The signed text is version, url and digest joined by newlines, e.g. "1.0.1\n" + kUrl + "\n"
    // + kSha, so changing any field afterwards breaks the signature.
    const QString sig = opensslSign((version + '\n' + url + '\n' + kSha).toUtf8());
    return {{"version", version}, {"url", url}, {"sha256", kSha}, {"sig", sig}};
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Takes the object by value, so a field can be changed after signing without touching the signed
// original.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value) {
    object.insert(key, value);
    return object;
}

QJsonObject without(QJsonObject object, const QString& key) {
    object.remove(key);
    return object;
}

// Answers every request with the configured status and body, or (silent) never answers.
class ManifestServer : public QObject {
public:
    int status = 200;
    QByteArray body;
    bool silent = false;
    int requests = 0;

    ManifestServer() {
        // Port 0 lets the system pick a free port, which url() then reports.
        QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // The socket is the context object, so this connection ends when the socket is
                // destroyed.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/download/latest.json").arg(server_.serverPort()));
    }

private:
    void answer(QTcpSocket* socket) {
        // Bytes are collected per socket until the header terminator arrives; only then is the
        // request counted and answered. Any request body is ignored.
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        ++requests;
        // A silent server counts the request but never answers or closes, which leaves the client
        // waiting on its own time-out.
        if (silent) {
            return;
        }
        // The reason phrase is arbitrary; the status number, Content-Length and closing the
        // connection are what the client relies on.
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

} // namespace

// Records what the desktop would have opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Invoked by QDesktopServices through the method name "open" registered in initTestCase.
    void open(const QUrl& url) { opened.append(url); }
};

class UpdaterTest : public QObject {
    Q_OBJECT

    std::optional<KoraventCore> core_;
    UrlRecorder recorder_;
    QTemporaryDir keys_;

    // A fresh Ed25519 key that nobody trusts.
    QString otherKey() {
        // Generated once per run and then reused. The core does not trust it, so signatures made
        // with it must be rejected.
        const QString path = keys_.filePath(QStringLiteral("other.pem"));
        if (!QFile::exists(path)) {
            QProcess::execute(QStringLiteral("openssl"),
                              {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                               QStringLiteral("ed25519"), QStringLiteral("-out"), path});
        }
        return path;
    }

    // Runs one check against the server; the available version afterwards ("" for none).
    QString checkAgainst(ManifestServer& server, Updater* existing = nullptr) {
        // With no existing updater, a local one claiming version 1.0.0 is used. "<no answer>"
        // marks a check that never emitted checkFinished within 15 s, unlike "" for "no update
        // offered".
        Updater local(QStringLiteral("1.0.0"), server.url());
        Updater& updater = existing != nullptr ? *existing : local;
        updater.setCore(*core_);
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.check();
        if (!finished.wait(15000)) {
            return QStringLiteral("<no answer>");
        }
        return updater.property("availableVersion").toString();
    }

private slots:
    void initTestCase() {
        previousHandler = qInstallMessageHandler(captureMessages);
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy::NoProxy); // a proxy from the environment never sees loopback
        // Every link the updater opens goes to recorder_.open instead of the desktop, for all
        // three schemes the tests produce.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder_, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder_, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder_, "open");
        // Naming releaseCoreRejectsTestKey on the command line loads the release core instead of
        // the one keyed to the test key. Every other test relies on the keyed core.
        const bool release = qApp->arguments().contains(QStringLiteral("releaseCoreRejectsTestKey"));
        core_.emplace(KoraventCore::openFrom(
            QString::fromUtf8(release ? KORAVENT_TEST_CORE_LIB : KORAVENT_TEST_KEYED_CORE_LIB),
            QStringLiteral("libkoravent-not-there.so")));
        // Stops the run early when openssl or the test key is unusable, since every signed
        // manifest below would be empty.
        QVERIFY2(!opensslSign("x").isEmpty(), "openssl cannot sign with the test key");
    }
    // Restores the desktop URL handlers and the message handler installed in initTestCase.
    void cleanupTestCase() {
        for (const char* scheme : {"https", "http", "file"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
        qInstallMessageHandler(previousHandler);
    }
    void init() {
        debugLines.clear();
        recorder_.opened.clear();
    }

    // The rows expect these rules: parsing stops at the first "-" or "+", fewer than three numbers
    // are padded with 0, and extra numbers are kept. A piece that is not decimal or is empty
    // counts as 0, so "v2.0" gives 0, 0, 0 and "0x10.1" gives 0, 1, 0.
    void parts_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QList<qint64>>("parts");
        QTest::newRow("plain") << "1.2.3" << QList<qint64>{1, 2, 3};
        QTest::newRow("padded") << "1.1" << QList<qint64>{1, 1, 0};
        QTest::newRow("pre-release and build") << "2.0.0-beta+7" << QList<qint64>{2, 0, 0};
        QTest::newRow("build before hyphen") << "3.1+x-y" << QList<qint64>{3, 1, 0};
        QTest::newRow("four numbers") << "1.0.0.9" << QList<qint64>{1, 0, 0, 9};
        QTest::newRow("leading letter") << "v2.0" << QList<qint64>{0, 0, 0};
        QTest::newRow("empty piece") << "1..5" << QList<qint64>{1, 0, 5};
        QTest::newRow("empty") << "" << QList<qint64>{0, 0, 0};
        QTest::newRow("hex is no decimal") << "0x10.1" << QList<qint64>{0, 1, 0};
    }
    void parts() {
        QFETCH(QString, version);
        QFETCH(QList<qint64>, parts);
        QCOMPARE(Updater::parts(version), parts);
    }

    void isNewer_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.0.1") << "1.0.1" << true;
        QTest::newRow("1.1") << "1.1" << true;
        QTest::newRow("2.0.0-beta+7") << "2.0.0-beta+7" << true;
        QTest::newRow("1.0.0") << "1.0.0" << false;
        QTest::newRow("1.0.0.9") << "1.0.0.9" << false;
        QTest::newRow("0.9.9") << "0.9.9" << false;
        QTest::newRow("1.0.0-rc1") << "1.0.0-rc1" << false;
        QTest::newRow("v2.0") << "v2.0" << false;
        QTest::newRow("0.99.99") << "0.99.99" << false;
        QTest::newRow("10.0.0") << "10.0.0" << true;
    }
    void isNewer() {
        QFETCH(QString, version);
        QFETCH(bool, newer);
        QCOMPARE(Updater::isNewer(version, QStringLiteral("1.0.0")), newer);
    }

    // Columns: HTTP status, body, the version expected to be offered ("" for none), and whether
    // the invalid-signature line must be logged.
    void manifests_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("offered");    // "" = no banner
        QTest::addColumn<bool>("invalidLogged"); // the signature debug line
        const QJsonObject good = manifest(QStringLiteral("1.0.1"));
        QTest::newRow("newer") << 200 << json(good) << "1.0.1" << false;
        QTest::newRow("newer minor") << 200 << json(manifest("1.1")) << "1.1" << false;
        QTest::newRow("pre-release of 2.0.0")
            << 200 << json(manifest("2.0.0-beta+7")) << "2.0.0-beta+7" << false;
        QTest::newRow("equal") << 200 << json(manifest("1.0.0")) << "" << false;
        QTest::newRow("older") << 200 << json(manifest("0.9.9")) << "" << false;
        QTest::newRow("rc of this version") << 200 << json(manifest("1.0.0-rc1")) << "" << false;
        QTest::newRow("notes text") << 200 << json(with(good, "notes", "Yenilikler")) << "1.0.1" << false;
        // A correctly signed manifest whose notes field is not a string is refused outright.
        QTest::newRow("notes a number") << 200 << json(with(good, "notes", 3)) << "" << false;
        QTest::newRow("notes null") << 200 << json(with(good, "notes", QJsonValue::Null)) << "" << false;
        QTest::newRow("http link") << 200
                                   << json(manifest("1.0.1", "http://downloads.koravent.example/k.deb"))
                                   << "1.0.1" << false;
        // A bad signature, or any signed field changed afterwards, is refused and logs
        // kInvalidLine. The NUL, link-scheme and malformed rows below are refused without that
        // line.
        QTest::newRow("signed by another key")
            << 200
            << json(with(good, "sig", opensslSign(("1.0.1\n" + kUrl + '\n' + kSha).toUtf8(), otherKey())))
            << "" << true;
        QTest::newRow("url changed after signing")
            << 200 << json(with(good, "url", "https://evil.example/koravent-1.0.1.deb")) << "" << true;
        QTest::newRow("version changed after signing")
            << 200 << json(with(good, "version", "9.0.0")) << "" << true;
        QTest::newRow("digest changed after signing")
            << 200 << json(with(good, "sha256", QString(64, 'a'))) << "" << true;
        QTest::newRow("garbage signature") << 200 << json(with(good, "sig", "AAAA")) << "" << true;
        // The core reads up to a NUL: only "1.0.1.0" would be checked, the rest shown unsigned.
        QTest::newRow("text after a NUL in the version")
            << 200
            << json(with(manifest("1.0.1.0"), "version", QStringLiteral("1.0.1.0") + QChar(u'\0') + " x"))
            << "" << false;
        QTest::newRow("text after a NUL in the url")
            << 200 << json(with(good, "url", kUrl + QChar(u'\0') + "https://evil.example/")) << "" << false;
        // Properly signed, yet a file: or javascript: link is still refused; only the http and
        // https rows are offered.
        QTest::newRow("signed file link")
            << 200 << json(manifest("1.0.1", "file:///etc/passwd")) << "" << false;
        QTest::newRow("signed script link")
            << 200 << json(manifest("1.0.1", "javascript:alert(1)")) << "" << false;
        QTest::newRow("empty signature: the core is not asked")
            << 200 << json(with(good, "sig", "")) << "" << false;
        QTest::newRow("missing digest") << 200 << json(without(good, "sha256")) << "" << false;
        QTest::newRow("version a number") << 200 << json(with(good, "version", 2)) << "" << false;
        QTest::newRow("404") << 404 << json(good) << "" << false;
        QTest::newRow("500") << 500 << json(good) << "" << false;
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << "" << false;
        QTest::newRow("garbage") << 200 << QByteArray("\x01\x02not json") << "" << false;
        QTest::newRow("truncated") << 200 << json(good).chopped(3) << "" << false;
        // The placeholder is swapped for invalid UTF-8 after serialisation, since QJsonDocument
        // itself only writes valid UTF-8.
        QByteArray badUtf8 = json(with(good, "notes", "XX"));
        badUtf8.replace("XX", "\xff\xfe");
        QTest::newRow("not UTF-8") << 200 << badUtf8 << "" << false;
        QTest::newRow("empty body") << 200 << QByteArray() << "" << false;
    }
    // Each row gets a fresh server and must cause exactly one request.
    void manifests() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, offered);
        QFETCH(bool, invalidLogged);
        ManifestServer server;
        server.status = status;
        server.body = body;
        QCOMPARE(checkAgainst(server), offered);
        QCOMPARE(server.requests, 1);
        QCOMPARE(debugLines.contains(QString::fromUtf8(kInvalidLine)), invalidLogged);
    }

    void noCoreNoRequest() {
        ManifestServer server;
        server.body = json(manifest("1.0.1"));
        Updater updater(QStringLiteral("1.0.0"), server.url());
        QSignalSpy finished(&updater, &Updater::checkFinished);
        // Before setCore, check neither requests nor signals. The single request counted
        // afterwards comes from checkAgainst's check.
        updater.check(); // no core yet: nothing happens
        QCOMPARE(finished.count(), 0);
        QCOMPARE(checkAgainst(server, &updater), QStringLiteral("1.0.1"));
        QCOMPARE(server.requests, 1);
    }

    void unreachableServer() {
        QUrl url;
        {
            // The server is destroyed at the end of this block, so its port no longer listens, and
            // the check must still finish with no version.
            ManifestServer closed;
            url = closed.url();
        }
        Updater updater(QStringLiteral("1.0.0"), url);
        updater.setCore(*core_);
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.check();
        QVERIFY(finished.wait(15000));
        QCOMPARE(updater.availableVersion(), QString());
    }

    // A server that accepts and never answers: the check gives up (after its 6 s time-out).
    void silentServer() {
        // The request is received but never answered, yet checkFinished must still arrive within
        // checkAgainst's 15 s wait, with no version.
        ManifestServer server;
        server.silent = true;
        QCOMPARE(checkAgainst(server), QString());
        QCOMPARE(server.requests, 1);
    }

    // Once 1.0.1 is available, a later check offering 2.0.0 changes nothing. changed fires once,
    // and the stored url stays kUrl.
    void availableAtMostOnce() {
        ManifestServer server;
        server.body = json(manifest("1.0.1"));
        Updater updater(QStringLiteral("1.0.0"), server.url());
        QSignalSpy changed(&updater, &Updater::changed);
        QCOMPARE(checkAgainst(server, &updater), QStringLiteral("1.0.1"));
        server.body = json(manifest("2.0.0"));
        QCOMPARE(checkAgainst(server, &updater), QStringLiteral("1.0.1"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(updater.available()->url, kUrl);
    }

    void openDownload() {
        ManifestServer server;
        server.body = json(manifest("1.0.1"));
        Updater updater(QStringLiteral("1.0.0"), server.url());
        // With nothing available, openDownload opens nothing.
        updater.openDownload(); // nothing available: nothing opened
        QCOMPARE(recorder_.opened.size(), 0);
        QCOMPARE(checkAgainst(server, &updater), QStringLiteral("1.0.1"));
        // Calling through the meta-object also checks that openDownload is invokable by name.
        QVERIFY(QMetaObject::invokeMethod(&updater, "openDownload"));
        QCOMPARE(recorder_.opened, QList<QUrl>{QUrl(kUrl)});
        // The fully encoded string must equal kUrl exactly, so the query's & and = come out
        // unchanged.
        QCOMPARE(recorder_.opened.first().toString(QUrl::FullyEncoded), kUrl);
    }

    // The shipped core trusts only the release key: a manifest signed with the test key is refused.
    void releaseCoreRejectsTestKey() {
        // Only meaningful when initTestCase loaded the release core; a manifest signed with the
        // test key must then be refused and logged.
        ManifestServer server;
        server.body = json(manifest("1.0.1"));
        QCOMPARE(checkAgainst(server), QString());
        QVERIFY(debugLines.contains(QString::fromUtf8(kInvalidLine)));
    }
};

// A full application object, since the tests use QDesktopServices.
QTEST_MAIN(UpdaterTest)
#include "updater_test.moc"
