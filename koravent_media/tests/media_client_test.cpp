// KoraventMedia and the app's plugin host: the real plugin library, a library that fails to load, and
// a scripted channel handler for replies the plugin never gives.
#include "channel_client.h"
#include "koravent_embedding/standard_codec.h"
#include "koravent_media.h"
#include "media_plugin_host.h"

#include <QFuture>

using namespace testing_support;
using koravent::embedding::EncodableList;
using koravent::embedding::MissingPluginException;
using koravent::embedding::PlatformException;
using koravent::embedding::StandardMethodCodec;

namespace {

// Waits and gives the platform error of a failed future (code and message), or "" when it succeeded.
template <typename T> std::string failure(QFuture<T> future) {
    // A failed QFuture rethrows its stored exception when waited on. A platform error becomes
    // "code|message", a missing plugin becomes "missing", and success becomes "".
    EXPECT_TRUE(waitFor(future));
    try {
        future.waitForFinished();
    } catch (const PlatformException& error) {
        return error.code().toStdString() + "|" + error.message().toStdString();
    } catch (const MissingPluginException&) {
        return "missing";
    }
    return "";
}

// result() throws for a failed future, so this is only for calls expected to succeed.
template <typename T> T value(QFuture<T> future) {
    EXPECT_TRUE(waitFor(future));
    return future.result();
}

} // namespace

// Handle 0 fails at different layers: capture reports a null transport, while surfaces and audio
// reject the missing handleAddress. A new surface has no size yet. Disposing the same id twice
// succeeds both times.
TEST(KoraventMedia, RealPlugin) {
    MediaPluginHost plugin{QStringLiteral(KORAVENT_TEST_PLUGIN)};
    ASSERT_TRUE(plugin.isLoaded());
    EXPECT_EQ(failure(KoraventMedia::startHostCapture(0)), "ffi|transport handle null");
    EXPECT_EQ(failure(KoraventMedia::startHostCapture(77)), "");
    EXPECT_EQ(failure(KoraventMedia::stopHostCapture()), "");
    EXPECT_EQ(failure(KoraventMedia::createRemoteSurface(0)), "bad_args|handleAddress gerekli");
    const qint64 textureId = value(KoraventMedia::createRemoteSurface(77));
    EXPECT_GT(textureId, 0);
    EXPECT_FALSE(value(KoraventMedia::getRemoteSurfaceSize(textureId)).has_value());
    EXPECT_EQ(failure(KoraventMedia::disposeRemoteSurface(textureId)), "");
    EXPECT_EQ(failure(KoraventMedia::disposeRemoteSurface(textureId)), "");
    EXPECT_EQ(failure(KoraventMedia::startAudioPlayback(0)), "bad_args|handleAddress gerekli");
    EXPECT_EQ(failure(KoraventMedia::startAudioPlayback(77)), "");
    EXPECT_EQ(failure(KoraventMedia::stopAudioPlayback()), "");
}

TEST(KoraventMedia, PluginThatFailsToLoadLeavesAnAppWithoutMedia) {
    {
        // Each host sits in its own scope, so it is unloaded before the next case begins.
        MediaPluginHost missing{QStringLiteral("/nonexistent/libkoravent_media_plugin.so")};
        EXPECT_FALSE(missing.isLoaded());
        EXPECT_EQ(failure(KoraventMedia::stopHostCapture()), "missing");
    }
    {
        // A library without the registration export.
        MediaPluginHost wrong{QStringLiteral(KORAVENT_TEST_PRELOAD_CORE)};
        // Both a missing library and one without the export leave every call failing as a missing
        // plugin, and so does having no host at all.
        EXPECT_FALSE(wrong.isLoaded());
        EXPECT_EQ(failure(KoraventMedia::createRemoteSurface(1)), "missing");
    }
    // No host at all.
    EXPECT_EQ(failure(KoraventMedia::stopAudioPlayback()), "missing");
}

namespace {

// Answers every call with a fixed reply.
std::vector<uint8_t> scriptedReply;

// Ignores the request and answers with whatever scriptedReply holds at that moment. The global
// must be set before each call.
void scriptedHandler(const uint8_t*, size_t, KoraventMessageResponse* response, void* userData) {
    auto* messenger = static_cast<koravent::embedding::HostMessenger*>(userData);
    messenger->respond(response, QByteArray(reinterpret_cast<const char*>(scriptedReply.data()),
                                            static_cast<qsizetype>(scriptedReply.size())));
}

class ScriptedChannel : public ::testing::Test {
protected:
    // The messenger is passed as userData so the plain-function handler can send its reply through
    // it.
    void SetUp() override {
        host_.messenger().setHandler(QString::fromLatin1(KoraventMedia::kChannel), &scriptedHandler,
                                     &host_.messenger());
    }
    void replyWith(const EncodableValue& result) {
        scriptedReply = StandardMethodCodec::encodeSuccessEnvelope(result);
    }

    koravent::embedding::EmbedderHost host_;
};

} // namespace

// A size is accepted only as a two-element list of positive numbers, in either integer width or as
// doubles. Zero, a negative value, three elements, a string, null and a typed int64 vector all
// give no size.
TEST_F(ScriptedChannel, SurfaceSizeNeedsTwoPositiveNumbers) {
    const auto size = [this](const EncodableValue& reply) {
        replyWith(reply);
        return value(KoraventMedia::getRemoteSurfaceSize(1));
    };
    EXPECT_EQ(size(EncodableList{EncodableValue(int64_t{1920}), EncodableValue(int64_t{1080})}),
              QSizeF(1920, 1080));
    EXPECT_EQ(size(EncodableList{EncodableValue(int32_t{1280}), EncodableValue(720.0)}), QSizeF(1280, 720));
    EXPECT_FALSE(size(EncodableList{EncodableValue(int64_t{0}), EncodableValue(int64_t{1080})}));
    EXPECT_FALSE(size(EncodableList{EncodableValue(int64_t{1920}), EncodableValue(-1.0)}));
    EXPECT_FALSE(size(
        EncodableList{EncodableValue(int64_t{1}), EncodableValue(int64_t{2}), EncodableValue(int64_t{3})}));
    EXPECT_FALSE(size(EncodableList{EncodableValue("1920"), EncodableValue(int64_t{1080})}));
    EXPECT_FALSE(size(EncodableValue()));
    EXPECT_FALSE(size(EncodableValue(std::vector<int64_t>{1920, 1080})));
}

// A null success reply is turned into an invalid_reply error, and an int32 id of 12 is widened to
// 12.
TEST_F(ScriptedChannel, CreateRemoteSurfaceNeedsAnId) {
    replyWith(EncodableValue());
    EXPECT_EQ(failure(KoraventMedia::createRemoteSurface(1)),
              "invalid_reply|createRemoteSurface gave no texture id");
    replyWith(EncodableValue(int32_t{12}));
    EXPECT_EQ(value(KoraventMedia::createRemoteSurface(1)), 12);
}

// Any method passes an error envelope through unchanged as code|message. The single byte 0x09 is
// no valid envelope, so only the invalid_reply prefix is checked.
TEST_F(ScriptedChannel, ErrorRepliesCarryCodeAndMessage) {
    scriptedReply = StandardMethodCodec::encodeErrorEnvelope("renderer", "uzak yüzey kurulamadı");
    EXPECT_EQ(failure(KoraventMedia::createRemoteSurface(1)), "renderer|uzak yüzey kurulamadı");
    EXPECT_EQ(failure(KoraventMedia::startHostCapture(1)), "renderer|uzak yüzey kurulamadı");
    scriptedReply = {0x09};
    EXPECT_EQ(failure(KoraventMedia::stopHostCapture()).rfind("invalid_reply|", 0), 0u);
}
