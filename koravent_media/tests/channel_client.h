// Test helpers: call a channel through the app's end and wait (running the event loop) for the answer.
#pragma once

#include "app_method_channel.h"
#include "koravent_embedding/encodable_value.h"
#include "missing_plugin_exception.h"
#include "platform_exception.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace testing_support {

using koravent::embedding::EncodableMap;
using koravent::embedding::EncodableValue;

// Keys are wrapped as string values. If a key repeats, emplace keeps the first entry.
inline EncodableValue argumentMap(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
    EncodableMap map;
    for (const auto& [key, value] : entries) {
        map.emplace(EncodableValue(key), value);
    }
    return EncodableValue(std::move(map));
}

// Runs the event loop until the future is finished (at most five seconds).
template <typename T> bool waitFor(const QFuture<T>& future) {
    // Each round processes events for up to 10 ms, so replies delivered through the event loop get
    // handled while the call waits, bounded at 5 s overall.
    QDeadlineTimer deadline(5000);
    while (!future.isFinished() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return future.isFinished();
}

// Five passes, so events posted while handling an earlier pass also run.
inline void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

struct Reply {
    // Defaults to Cancelled, so a timed-out call or a finished future without a result reports
    // Cancelled.
    enum class Kind { Success, Error, NotImplemented, Cancelled } kind = Kind::Cancelled;
    EncodableValue value;
    std::string code;
    std::string message;
};

inline Reply call(const std::string& method, const EncodableValue& arguments = {},
                  const char* channel = "com.fernquill.koravent/media") {
    // A fresh client is made for each call on the named channel, which by default is the media
    // channel.
    koravent::embedding::AppMethodChannel client(QString::fromLatin1(channel));
    QFuture<EncodableValue> future = client.invokeMethod(method, arguments);
    Reply reply;
    if (!waitFor(future)) {
        return reply;
    }
    try {
        // A failed future counts as cancelled too; waiting rethrows its exception.
        future.waitForFinished();
        // A future that finished with no result keeps the Cancelled kind.
        if (future.resultCount() > 0) {
            reply.value = future.result();
            reply.kind = Reply::Kind::Success;
        }
    } catch (const koravent::embedding::PlatformException& error) {
        reply.kind = Reply::Kind::Error;
        reply.code = error.code().toStdString();
        reply.message = error.message().toStdString();
    } catch (const koravent::embedding::MissingPluginException&) {
        reply.kind = Reply::Kind::NotImplemented;
    }
    return reply;
}

inline void expectError(const Reply& reply, const std::string& code, const std::string& message) {
    EXPECT_EQ(reply.kind, Reply::Kind::Error);
    EXPECT_EQ(reply.code, code);
    EXPECT_EQ(reply.message, message);
}

inline void expectSuccess(const Reply& reply, const EncodableValue& value) {
    EXPECT_EQ(reply.kind, Reply::Kind::Success);
    // Compares with the value's own ==, so nested maps and lists must match entirely.
    EXPECT_TRUE(reply.value == value);
}

} // namespace testing_support
