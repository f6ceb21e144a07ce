// The media channel through the app's registrar and the real plugin library (core: the full stand-in).
#include "channel_client.h"
#include "hosted_plugin.h"
#include "koravent_embedding/standard_codec.h"

#include <limits>

using namespace testing_support;
using koravent::embedding::EncodableList;
using koravent::embedding::StandardMethodCodec;

namespace {

// A list holding a key and a value, so tests confirm that such a list is not read as a map.
const EncodableValue kNotAMap =
    EncodableValue(EncodableList{EncodableValue("handleAddress"), EncodableValue(1)});

class MediaChannel : public HostedPluginTest {};

} // namespace

TEST_F(MediaChannel, StartHostCaptureWithoutHandleIsBadArgs) {
    // The handle must be an integer under handleAddress. Missing arguments, a non-map, a wrong
    // key, a string or a double are all rejected at parsing.
    for (const EncodableValue& arguments :
         {EncodableValue(), kNotAMap, argumentMap({{"other", EncodableValue(1)}}),
          argumentMap({{"handleAddress", EncodableValue("1")}}),
          argumentMap({{"handleAddress", EncodableValue(1.0)}})}) {
        expectError(call("startHostCapture", arguments), "bad_args", "handleAddress gerekli");
    }
}

TEST_F(MediaChannel, StartHostCaptureWithHandleZeroFailsInTheCapturer) {
    expectSuccess(call("startHostCapture", argumentMap({{"handleAddress", EncodableValue(int64_t{0x1234})}})),
                  EncodableValue(true));
    // A zero handle passes argument parsing, unlike in createRemoteSurface. It fails later in the
    // capturer with an ffi error, for both integer widths.
    expectError(call("startHostCapture", argumentMap({{"handleAddress", EncodableValue(int64_t{0})}})), "ffi",
                "transport handle null");
    expectError(call("startHostCapture", argumentMap({{"handleAddress", EncodableValue(int32_t{0})}})), "ffi",
                "transport handle null");
}

TEST_F(MediaChannel, StartHostCaptureAcceptsBothIntegerWidthsAndRestarts) {
    // A negative 32-bit handle is accepted. A second start while running also succeeds, and
    // stopping twice answers null both times.
    expectSuccess(call("startHostCapture", argumentMap({{"handleAddress", EncodableValue(int32_t{-8})}})),
                  EncodableValue(true));
    expectSuccess(
        call("startHostCapture", argumentMap({{"handleAddress", EncodableValue(int64_t{0x7fff12345678})}})),
        EncodableValue(true));
    expectSuccess(call("stopHostCapture"), EncodableValue());
    expectSuccess(call("stopHostCapture"), EncodableValue());
}

TEST_F(MediaChannel, CreateRemoteSurfaceNeedsANonZeroHandle) {
    // Zero is rejected at parsing here, in either width, together with non-integer handles.
    for (const EncodableValue& arguments :
         {EncodableValue(), kNotAMap, argumentMap({{"handleAddress", EncodableValue(int64_t{0})}}),
          argumentMap({{"handleAddress", EncodableValue(int32_t{0})}}),
          argumentMap({{"handleAddress", EncodableValue("7")}})}) {
        expectError(call("createRemoteSurface", arguments), "bad_args", "handleAddress gerekli");
    }
}

TEST_F(MediaChannel, RemoteSurfaceLifecycle) {
    const Reply created =
        call("createRemoteSurface", argumentMap({{"handleAddress", EncodableValue(int32_t{5})}}));
    ASSERT_EQ(created.kind, Reply::Kind::Success);
    // The texture id comes back as a 64-bit integer even when the handle was sent as a 32-bit one.
    ASSERT_TRUE(created.value.is<int64_t>());
    const int64_t textureId = *created.value.getIf<int64_t>();
    EXPECT_GT(textureId, 0);
    EXPECT_TRUE(host_->textures().isRegistered(textureId));

    // No picture decoded yet: no size.
    expectSuccess(call("getRemoteSurfaceSize", argumentMap({{"textureId", EncodableValue(textureId)}})),
                  EncodableValue());
    // A 32-bit texture id is accepted for lookup as well.
    expectSuccess(
        call("getRemoteSurfaceSize", argumentMap({{"textureId", EncodableValue(int32_t(textureId))}})),
        EncodableValue());

    expectSuccess(call("disposeRemoteSurface", argumentMap({{"textureId", EncodableValue(textureId)}})),
                  EncodableValue());
    // Disposing the surface unregisters its texture. Disposing again or asking for its size
    // afterwards still succeeds with null.
    EXPECT_FALSE(host_->textures().isRegistered(textureId));
    expectSuccess(call("disposeRemoteSurface", argumentMap({{"textureId", EncodableValue(textureId)}})),
                  EncodableValue());
    expectSuccess(call("getRemoteSurfaceSize", argumentMap({{"textureId", EncodableValue(textureId)}})),
                  EncodableValue());
}

TEST_F(MediaChannel, UnknownOrMissingTextureIds) {
    // Unknown, negative, non-integer or missing texture ids are answered with null rather than an
    // error.
    for (const EncodableValue& arguments :
         {EncodableValue(), kNotAMap, argumentMap({{"textureId", EncodableValue(int64_t{987654})}}),
          argumentMap({{"textureId", EncodableValue(int32_t{-1})}}),
          argumentMap({{"textureId", EncodableValue("1")}})}) {
        expectSuccess(call("getRemoteSurfaceSize", arguments), EncodableValue());
        expectSuccess(call("disposeRemoteSurface", arguments), EncodableValue());
    }
}

TEST_F(MediaChannel, SurfacesLeftOpenAreReleasedWithTheHost) {
    const Reply created =
        call("createRemoteSurface", argumentMap({{"handleAddress", EncodableValue(int64_t{9})}}));
    ASSERT_EQ(created.kind, Reply::Kind::Success);
    const int64_t textureId = *created.value.getIf<int64_t>();
    ASSERT_TRUE(host_->textures().isRegistered(textureId));
    // Tearing down the registrars releases textures that were never disposed and removes the
    // channel's handler.
    host_->destroyRegistrars();
    EXPECT_FALSE(host_->textures().isRegistered(textureId));
    EXPECT_FALSE(host_->messenger().hasHandler(QStringLiteral("com.fernquill.koravent/media")));
}

TEST_F(MediaChannel, AudioPlayback) {
    // A boolean or a zero handle is rejected. A repeated start with either integer width answers
    // true, and stopping twice answers null.
    for (const EncodableValue& arguments :
         {EncodableValue(), kNotAMap, argumentMap({{"handleAddress", EncodableValue(int64_t{0})}}),
          argumentMap({{"handleAddress", EncodableValue(false)}})}) {
        expectError(call("startAudioPlayback", arguments), "bad_args", "handleAddress gerekli");
    }
    expectSuccess(call("startAudioPlayback", argumentMap({{"handleAddress", EncodableValue(int64_t{3})}})),
                  EncodableValue(true));
    expectSuccess(call("startAudioPlayback", argumentMap({{"handleAddress", EncodableValue(int32_t{3})}})),
                  EncodableValue(true));
    expectSuccess(call("stopAudioPlayback"), EncodableValue());
    expectSuccess(call("stopAudioPlayback"), EncodableValue());
}

TEST_F(MediaChannel, PrintFileNeedsAStringPath) {
    // path must be a string inside a map. An integer, a different key or a list are all rejected.
    for (const EncodableValue& arguments :
         {EncodableValue(), EncodableValue(EncodableList{EncodableValue("path")}),
          argumentMap({{"path", EncodableValue(int32_t{1})}}),
          argumentMap({{"file", EncodableValue("/tmp/x")}})}) {
        expectError(call("printFile", arguments), "bad_args", "path gerekli");
    }
}

TEST_F(MediaChannel, UnknownMethodsAreNotImplemented) {
    // Method names must match exactly, including case.
    for (const char* method : {"startHostCaptures", "", "StartHostCapture", "dispose"}) {
        EXPECT_EQ(call(method).kind, Reply::Kind::NotImplemented) << method;
    }
}

TEST_F(MediaChannel, RepliesOnTheWire) {
    // Sends raw bytes through the messenger, bypassing the client codec, so the encoded replies
    // themselves can be checked.
    const auto send = [this](const std::vector<uint8_t>& bytes) {
        QFuture<QByteArray> future = host_->messenger().send(
            QStringLiteral("com.fernquill.koravent/media"),
            QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        EXPECT_TRUE(waitFor(future));
        return future.result();
    };
    // Not implemented and unreadable calls: the empty reply.
    EXPECT_TRUE(send(StandardMethodCodec::encodeMethodCall({"nope", EncodableValue()})).isEmpty());
    EXPECT_TRUE(send({0x07, 0x05, 'a'}).isEmpty());
    // Error replies carry no details.
    const QByteArray error = send(StandardMethodCodec::encodeMethodCall({"printFile", EncodableValue()}));
    const std::vector<uint8_t> expected =
        StandardMethodCodec::encodeErrorEnvelope("bad_args", "path gerekli");
    // Compared byte for byte with an envelope built from only the code and message, so any details
    // field would break the match.
    EXPECT_EQ(std::vector<uint8_t>(error.begin(), error.end()), expected);
    // The texture id is a 64-bit integer.
    const QByteArray created = send(StandardMethodCodec::encodeMethodCall(
        {"createRemoteSurface", argumentMap({{"handleAddress", EncodableValue(int32_t{1})}})}));
    // 10 bytes are the success byte 0x00, the standard codec's 64-bit integer tag 0x04 and eight
    // value bytes.
    ASSERT_EQ(created.size(), 10);
    EXPECT_EQ(created[0], 0x00);
    EXPECT_EQ(created[1], 0x04);
}

TEST_F(MediaChannel, NoHandlerAfterTheHostTearsDown) {
    host_->destroyRegistrars();
    // With the handler gone, the call falls through to NotImplemented.
    EXPECT_EQ(call("stopHostCapture").kind, Reply::Kind::NotImplemented);
}
