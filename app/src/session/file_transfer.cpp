#include "session/file_transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

const QString kRejectedPrefix = QStringLiteral("Dosya reddedildi (çok büyük, >%1MB): ").arg(2048);
const QString kTooLargeText = QStringLiteral("Dosya çok büyük — transfer iptal edildi");

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all bytes to a file descriptor, then syncs it; false with errno set on failure.
bool writeAllAndSync(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        left -= n;
    }
    return ::fsync(fd) == 0;
}

} // namespace

struct FileTransferController::Outgoing {
    TransportHandle handle = nullptr;
    quint32 id = 0;
    QString name;
    QByteArray bytes;
    qsizetype offset = 0;
    QPromise<void> promise;
};

FileTransferController::FileTransferController(KoraventCore& core,
                                               std::function<TransportHandle()> currentHandle,
                                               QObject* parent)
    : QObject(parent), core_(core), currentHandle_(std::move(currentHandle)) {
    savePool_.setMaxThreadCount(1);
}

FileTransferController::~FileTransferController() {
    if (outgoing_) {
        outgoing_->promise.finish();
    }
}

quint64 FileTransferController::incomingAnnouncedBytes() const {
    quint64 total = 0;
    for (const auto& [id, entry] : incoming_) {
        total += entry.announced;
    }
    return total;
}

QFuture<void> FileTransferController::sendFile(TransportHandle handle, const QString& filePath) {
    if (sending_) {
        return QtFuture::makeReadyFuture();
    }
    sending_ = true;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason = file.errorString();
        sending_ = false;
        progress_ = 0.0;
        emit changed();
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(std::runtime_error(reason.toStdString())));
    }
    outgoing_ = std::make_unique<Outgoing>();
    outgoing_->handle = handle;
    outgoing_->bytes = file.readAll();
    outgoing_->id = nextTransferId_++;
    outgoing_->name = QFileInfo(filePath).fileName();
    QFuture<void> future = outgoing_->promise.future();
    outgoing_->promise.start();
    try {
        core_.transportSendFileOffer(handle, outgoing_->id, outgoing_->name,
                                     static_cast<quint64>(outgoing_->bytes.size()));
    } catch (const std::exception& e) {
        failSend(QString::fromUtf8(e.what()));
        return future;
    }
    if (outgoing_->bytes.isEmpty()) {
        finishSend(true);
    } else {
        sendStep();
    }
    return future;
}

// One chunk per event-loop turn, so ticks and the UI keep running during a long send.
void FileTransferController::sendStep() {
    if (!outgoing_) {
        return;
    }
    Outgoing& out = *outgoing_;
    if (currentHandle_() != out.handle) {
        finishSend(false);
        return;
    }
    const qsizetype size = out.bytes.size();
    const qsizetype end = std::min<qsizetype>(out.offset + kChunkBytes, size);
    try {
        core_.transportSendFileChunk(out.handle, out.id, out.bytes.sliced(out.offset, end - out.offset));
    } catch (const std::exception& e) {
        failSend(QString::fromUtf8(e.what()));
        return;
    }
    out.offset = end;
    progress_ = static_cast<double>(end) / static_cast<double>(size);
    emit changed();
    QTimer::singleShot(0, this, [this] {
        if (outgoing_ && outgoing_->offset >= outgoing_->bytes.size()) {
            finishSend(currentHandle_() == outgoing_->handle);
        } else {
            sendStep();
        }
    });
}

void FileTransferController::finishSend(bool sendEnd) {
    std::unique_ptr<Outgoing> out = std::move(outgoing_);
    if (sendEnd) {
        try {
            core_.transportSendFileEnd(out->handle, out->id);
        } catch (const std::exception& e) {
            outgoing_ = std::move(out);
            failSend(QString::fromUtf8(e.what()));
            return;
        }
        status_ = QStringLiteral("Gönderildi: ") + out->name;
    }
    sending_ = false;
    progress_ = 0.0;
    emit changed();
    out->promise.finish();
}

void FileTransferController::failSend(const QString& reason) {
    std::unique_ptr<Outgoing> out = std::move(outgoing_);
    sending_ = false;
    progress_ = 0.0;
    emit changed();
    if (out) {
        out->promise.setException(std::make_exception_ptr(std::runtime_error(reason.toStdString())));
        out->promise.finish();
    }
}

void FileTransferController::pumpReceive(TransportHandle handle) {
    for (int i = 0; i < kMaxEventsPerPump; ++i) {
        FileEvent event = core_.transportPollFile(handle);
        switch (event.kind) {
        case 0:
            return;
        case 1:
            handleOffer(handle, event);
            break;
        case 2:
            handleChunk(event);
            break;
        case 3: {
            auto it = incoming_.find(event.id);
            if (it != incoming_.end()) {
                Incoming entry = std::move(it->second);
                incoming_.erase(it);
                save(std::move(entry));
            }
            break;
        }
        default:
            break;
        }
    }
}

void FileTransferController::handleOffer(TransportHandle handle, const FileEvent& event) {
    QString name = core_.transportTakeFileName(handle);
    if (name.isNull()) {
        name = QStringLiteral("dosya_") + QString::number(event.id);
    }
    incoming_.erase(event.id);
    // Several files collected at once share the limit: each is held in memory until its end marker.
    const quint64 held = incomingAnnouncedBytes();
    if (event.size > kMaxIncomingBytes || held + event.size > kMaxIncomingBytes) {
        status_ = kRejectedPrefix + name;
    } else {
        incoming_[event.id] = Incoming{name, event.size, {}};
        status_ = QStringLiteral("Dosya alınıyor: ") + name;
    }
    emit changed();
}

void FileTransferController::handleChunk(const FileEvent& event) {
    auto it = incoming_.find(event.id);
    if (it == incoming_.end()) {
        return;
    }
    Incoming& entry = it->second;
    // More than announced would break the shared limit above.
    const quint64 collected =
        static_cast<quint64>(entry.bytes.size()) + static_cast<quint64>(event.data.size());
    if (collected > entry.announced || collected > kMaxIncomingBytes) {
        incoming_.erase(it);
        status_ = kTooLargeText;
        emit changed();
        return;
    }
    entry.bytes.append(event.data);
}

void FileTransferController::save(Incoming entry) {
    const QString name = safeName(entry.name);
    QtConcurrent::run(&savePool_, [name, bytes = std::move(entry.bytes)]() -> std::pair<QString, QString> {
        const QString folder = receiveFolder();
        if (folder.isEmpty()) {
            return {QString(), QStringLiteral("İndirilenler ve Belgeler klasörü bulunamadı")};
        }
        QString error;
        QString path = saveExclusive(folder, name, bytes, &error);
        return {path, error};
    }).then(this, [this, name](const std::pair<QString, QString>& result) {
        if (result.first.isEmpty()) {
            status_ = QStringLiteral("Dosya kaydedilemedi: ") + result.second;
        } else {
            status_ = QStringLiteral("Dosya kaydedildi: ") + name;
            emit fileSaved(result.first);
        }
        emit changed();
    });
}

void FileTransferController::reset() {
    incoming_.clear();
    if (outgoing_) {
        outgoing_->promise.finish();
        outgoing_.reset();
    }
    progress_ = 0.0;
    sending_ = false;
    status_ = QString();
}

QString FileTransferController::safeName(const QString& name) {
    QString out = name;
    for (QChar& c : out) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = QLatin1Char('_');
        }
    }
    const QString trimmed = out.trimmed();
    // "." and ".." name folders, not files.
    if (trimmed.isEmpty() || trimmed.count(QLatin1Char('.')) == trimmed.size()) {
        return QStringLiteral("dosya");
    }
    return out;
}

QString FileTransferController::numberedName(const QString& name, int i) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool split = dot > 0;
    const QString stem = split ? name.left(dot) : name;
    const QString extension = split ? name.mid(dot) : QString();
    return stem + QStringLiteral(" (") + QString::number(i) + QLatin1Char(')') + extension;
}

QString FileTransferController::saveExclusive(const QString& folder, const QString& name,
                                              const QByteArray& bytes, QString* error) {
    for (int i = 0; i <= kMaxNumberedName; ++i) {
        const QString path = QDir(folder).filePath(i == 0 ? name : numberedName(name, i));
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            *error = errnoText(errno);
            return QString();
        }
        const bool ok = writeAllAndSync(fd, bytes);
        const int writeError = errno;
        ::close(fd);
        if (!ok) {
            QFile::remove(path);
            *error = errnoText(writeError);
            return QString();
        }
        return path;
    }
    *error = errnoText(EEXIST);
    return QString();
}

QString FileTransferController::receiveFolder() {
    for (auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            return folder;
        }
    }
    return QString();
}
