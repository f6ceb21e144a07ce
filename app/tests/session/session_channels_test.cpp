#include "session_test_support.h"

class SessionChannelsTest : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QObject* makeSessionChannelsTest() {
    return new SessionChannelsTest;
}

#include "session_channels_test.moc"
