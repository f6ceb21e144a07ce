// Test helper: a DiscoveryService announcing on command, for the peer namespace of the discovery test.
// Reads lines from stdin ("advertise NAME", "stop", "dispose"), answers "ok" after acting; exits at EOF.
#include "discovery/discovery.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    DiscoveryService service;
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buf, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith("advertise ")) {
                service.advertise(QString::fromUtf8(line.mid(10)));
            } else if (line == "stop") {
                service.stopAdvertising();
            } else if (line == "dispose") {
                service.dispose();
            }
            std::puts("ok");
            std::fflush(stdout);
        }
    });
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
