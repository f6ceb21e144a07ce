#include "session_test_support.h"

class SessionTransferTest : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QObject* makeSessionTransferTest() {
    return new SessionTransferTest;
}

#include "session_transfer_test.moc"
