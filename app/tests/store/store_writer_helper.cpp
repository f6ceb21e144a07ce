// Test helper: writes the store in <dir> over and over until it is killed. After the first completed
// write it prints one line, so the test knows the process is in its write loop.
#include "store/secure_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_writer_helper <store dir>\n");
        return 2;
    }
    SecureStore store(QString::fromLocal8Bit(argv[1]));
    for (int n = 1;; ++n) {
        const QString digits = QString::number(n);
        store.write("blob", digits + ':' + digits.repeated(20000 / digits.size())).waitForFinished();
        if (n == 1) {
            std::printf("written\n");
            std::fflush(stdout);
        }
    }
}
