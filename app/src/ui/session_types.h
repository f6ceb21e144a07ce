// The session controller and its file transfer as QML types: views read them from the connect screen's
// controller (which owns the one session of the process) and use their enums, but never create them.
#pragma once

#include "session/file_transfer.h"
#include "session/session.h"

#include <QObject>
#include <QQmlEngine>

struct SessionControllerForeign {
    Q_GADGET
    QML_FOREIGN(SessionController)
    QML_NAMED_ELEMENT(SessionController)
    QML_UNCREATABLE("The connect screen owns the session controller.")
};

struct FileTransferControllerForeign {
    Q_GADGET
    QML_FOREIGN(FileTransferController)
    QML_NAMED_ELEMENT(FileTransferController)
    QML_UNCREATABLE("The session controller owns the file transfer.")
};
