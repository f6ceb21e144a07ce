// Shared by the connect screen tests: a private HOME, fresh stores, controllers whose session uses
// stand-ins for the media plugin and the clipboard, and waiting helpers.
#pragma once

#include "store/secure_store.h"
#include "ui/connect_screen.h"

#include <QFuture>

#include <functional>
#include <memory>

namespace connect_test {

QString tempRoot();
// Sets HOME and the XDG folders to fresh folders under tempRoot() and points the core at the built one.
void prepareEnvironment();

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
void pump(int ms);

template <typename T> T await(QFuture<T> future, int timeoutMs = 20000) {
    waitUntil([&] { return future.isFinished(); }, timeoutMs);
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// A store of its own in tempRoot()/name (emptied first).
std::shared_ptr<SecureStore> freshStore(const QString& name);
// A controller on that store whose session uses stand-ins for the plugin and the clipboard.
std::unique_ptr<ConnectScreenController> makeController(std::shared_ptr<SecureStore> store);
// loadCoreInfo() and wait until the session exists (or the load failed).
bool loadCore(ConnectScreenController& controller);
// Ends the controller's session and waits until it is idle or closed without a transport.
void endSession(ConnectScreenController& controller);

} // namespace connect_test
