// The state of one remote surface view: creates the plugin surface for a transport handle when the view
// is first shown, polls the decoded size (every 300 ms until the first size, then every 2 s) and
// releases the surface when the view goes away, also one whose creation answers after that.
// QML type RemoteSurfaceController; UI thread only.
#pragma once

#include <QObject>
#include <QSizeF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class RemoteSurfaceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A number in QML; read once, by start().
    Q_PROPERTY(double handleAddress READ handleAddressNumber WRITE setHandleAddressNumber NOTIFY
                   handleAddressChanged)
    // -1 until the plugin has created the surface.
    Q_PROPERTY(double textureId READ textureIdNumber NOTIFY textureIdChanged)
    Q_PROPERTY(bool hasTexture READ hasTexture NOTIFY textureIdChanged)
    Q_PROPERTY(QSizeF decodedSize READ decodedSize NOTIFY decodedSizeChanged)
    Q_PROPERTY(bool hasDecodedSize READ hasDecodedSize NOTIFY decodedSizeChanged)
    // The running poll period, 0 when no timer runs.
    Q_PROPERTY(int pollIntervalMs READ pollIntervalMs NOTIFY pollIntervalChanged)
public:
    static constexpr int kFirstPollIntervalMs = 300;
    static constexpr int kSteadyPollIntervalMs = 2000;

    explicit RemoteSurfaceController(QObject* parent = nullptr);
    ~RemoteSurfaceController() override;

    double handleAddressNumber() const { return static_cast<double>(handleAddress_); }
    void setHandleAddressNumber(double address);
    double textureIdNumber() const { return static_cast<double>(textureId_); }
    bool hasTexture() const { return textureId_ >= 0; }
    QSizeF decodedSize() const { return decodedSize_; }
    bool hasDecodedSize() const { return hasDecodedSize_; }
    int pollIntervalMs() const { return pollTimer_.isActive() ? pollTimer_.interval() : 0; }

    // Creates the surface; once per controller.
    Q_INVOKABLE void start();
    // The view left the tree: no callback, store or timer after this; the surface is released.
    Q_INVOKABLE void release();

signals:
    void handleAddressChanged();
    void textureIdChanged();
    void decodedSizeChanged();
    void pollIntervalChanged();
    // The plugin created the surface.
    void surfaceCreated(double textureId);
    // A new decoded picture size (remote pixels).
    void videoSizeDecoded(QSizeF size);

private:
    // Outlives the controller for replies still in flight.
    struct Liveness {
        bool isDisposed = false;
        RemoteSurfaceController* owner = nullptr;
    };

    void onCreated(qint64 textureId);
    void pollSize();
    void onSize(QSizeF size);
    void armTimer(int intervalMs);

    qint64 handleAddress_ = 0;
    qint64 textureId_ = -1;
    QSizeF decodedSize_;
    bool hasDecodedSize_ = false;
    bool isStarted_ = false;
    QTimer pollTimer_;
    std::shared_ptr<Liveness> liveness_;
};
