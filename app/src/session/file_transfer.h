// FileTransferController: sends one file at a time through the session's transport (offer, 16 KiB
// chunks, end marker) and collects incoming files in memory, saving each completed one into Downloads
// (else Documents) under a safe name that is created exclusively, so that nothing is ever overwritten.
// UI thread only; saves run on a worker thread and report back here.
#pragma once

#include "ffi/koravent_core.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <optional>

template <typename T> class QPromise;

class FileTransferController : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
public:
    static constexpr qint64 kChunkBytes = 16384;
    // Incoming files, also all those being collected at once, are limited to 2^31 bytes.
    static constexpr quint64 kMaxIncomingBytes = 2147483648ULL;
    static constexpr int kMaxEventsPerPump = 2048;
    static constexpr int kMaxNumberedName = 999;

    // `currentHandle` tells the send loop which transport the session holds now.
    FileTransferController(KoraventCore& core, std::function<TransportHandle()> currentHandle,
                           QObject* parent = nullptr);
    ~FileTransferController() override;

    double progress() const { return progress_; }
    QString status() const { return status_; }
    bool sending() const { return sending_; }
    quint32 nextTransferId() const { return nextTransferId_; }
    // Bytes announced by the files being collected now.
    quint64 incomingAnnouncedBytes() const;

    // Sends `filePath`; fails when the file cannot be read or a core call fails. Ignored while a send runs.
    QFuture<void> sendFile(TransportHandle handle, const QString& filePath);
    // Takes up to 2048 transfer events.
    void pumpReceive(TransportHandle handle);
    // Drops incomplete incoming files and the send state (saves already running finish).
    void reset();

    static QString safeName(const QString& name);
    // "stem (i).ext"; a leading dot does not start an extension.
    static QString numberedName(const QString& name, int i);
    // Creates folder/name or the first free numbered name exclusively and writes `bytes` to it (synced).
    // Returns the path, or the error text. Any thread.
    static QString saveExclusive(const QString& folder, const QString& name, const QByteArray& bytes,
                                 QString* error);
    // Downloads, else Documents (created when missing); empty when neither is known.
    static QString receiveFolder();

signals:
    void changed();
    // A received file was written (its full path), for tests and the UI.
    void fileSaved(const QString& path);

private:
    struct Incoming {
        QString name;
        quint64 announced = 0;
        QByteArray bytes;
    };
    struct Outgoing;

    void handleOffer(TransportHandle handle, const FileEvent& event);
    void handleChunk(const FileEvent& event);
    void save(Incoming entry);
    void sendStep();
    void finishSend(bool sendEnd);
    void failSend(const QString& reason);

    KoraventCore& core_;
    std::function<TransportHandle()> currentHandle_;
    quint32 nextTransferId_ = 1;
    std::map<quint32, Incoming> incoming_;
    double progress_ = 0.0;
    QString status_;
    bool sending_ = false;
    std::unique_ptr<Outgoing> outgoing_;
    // One writer thread: files are saved in the order they completed.
    QThreadPool savePool_;
};
