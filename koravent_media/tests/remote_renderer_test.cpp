// The viewer's renderer from its factory, fed through the real core over loopback with H.264 made by
// libx264 from synthetic pictures.
#include "ffmpeg_remote_renderer.h"
#include "h264_picture_decoder.h"
#include "koravent_ffi.h"
#include "loopback_transports.h"
#include "recording_texture_host.h"
#include "test_h264_stream.h"
#include "workers/remote_renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using koravent::media::FfmpegRemoteRenderer;
using koravent::media::H264PictureDecoder;
using koravent::media::RemoteRenderer;
using viewer_test::AccessUnit;
using viewer_test::Colour;
using viewer_test::CopiedPicture;
using viewer_test::LoopbackTransports;
using viewer_test::Pattern;
using viewer_test::RecordingTextureHost;
using viewer_test::TestH264Stream;

// Colour tiles of 16 × 16 that move with phase (edges on the chroma grid, so 4:2:0 loses nothing); the
// bottom eight rows are a distinct colour so a crop error shows.
Pattern bands(uint32_t width, uint32_t height, uint32_t phase) {
    // The bottom band is tested first so it overrides the tiles: with height 240, rows 232 to 239
    // get it. Otherwise the tile index steps by one per 16 columns, by one per phase and by two
    // per 16 rows, modulo 6; for x=40, y=20, phase 1 that is (2+1+2) % 6 = 5, the light grey.
    return [=](uint32_t x, uint32_t y) -> Colour {
        if (y + 8 >= height) {
            return {200, 40, 160};
        }
        const uint32_t band = (x / 16 + phase + (y / 16) * 2) % 6;
        (void)width;
        static constexpr Colour kColours[6] = {{230, 40, 40},  {40, 200, 60}, {40, 60, 220},
                                               {230, 220, 40}, {30, 30, 30},  {220, 220, 220}};
        return kColours[band];
    };
}

class RemoteRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(transports_.isReady()) << "the core pair did not connect over loopback";
    }

    void startRenderer() {
        std::string errorText;
        renderer_ = RemoteRenderer::create(textures_.registrar(), transports_.viewer(), errorText);
        ASSERT_TRUE(renderer_) << errorText;
    }

    // The core reports success as 1; any other value counts as a refused push. The keyframe flag
    // is passed apart from the bytes, so a test can mislabel a frame.
    bool push(const AccessUnit& unit, bool flagAsKeyframe) {
        return koravent_transport_push_frame(transports_.host(), unit.bytes.data(), unit.bytes.size(),
                                             flagAsKeyframe) == 1;
    }

    // Waits for the texture to be marked past the given count.
    bool waitForMarks(uint64_t count, std::chrono::milliseconds timeout = 5s) {
        return LoopbackTransports::waitFor([&] { return textures_.marks() >= count; }, timeout);
    }

    // Returns 0 when the host has no picture yet, which fails any minimum-quality check instead of
    // skipping it.
    double quality(const Pattern& pattern) {
        CopiedPicture picture;
        if (!textures_.copy(picture)) {
            return 0;
        }
        return viewer_test::psnrRgba(picture.rgba.data(), picture.width, picture.height, pattern);
    }

    // Stops decoding first, then hands the last reference to the unregistration callback, so the
    // renderer is destroyed only when the registrar runs that callback and not while its texture
    // may still be read.
    void dispose() {
        renderer_->stop();
        std::shared_ptr<RemoteRenderer> held = std::move(renderer_);
        textures_.registrar()->unregisterTexture(held->textureId(), [held]() mutable { held.reset(); });
    }

    LoopbackTransports transports_;
    RecordingTextureHost textures_;
    std::shared_ptr<RemoteRenderer> renderer_;
};

// Each refusal is checked with its exact message; the third case uses the concrete factory with a
// null poll function, and the last makes the texture host refuse one registration.
TEST_F(RemoteRendererTest, FactoryRefusesNullArgumentsAndARefusedTexture) {
    std::string errorText;
    EXPECT_FALSE(RemoteRenderer::create(nullptr, transports_.viewer(), errorText));
    EXPECT_EQ(errorText, "registrar/handle null");
    errorText.clear();
    EXPECT_FALSE(RemoteRenderer::create(textures_.registrar(), nullptr, errorText));
    EXPECT_EQ(errorText, "registrar/handle null");
    errorText.clear();
    EXPECT_FALSE(
        FfmpegRemoteRenderer::create(textures_.registrar(), transports_.viewer(), nullptr, errorText));
    EXPECT_EQ(errorText, "koravent_transport_poll_frame sembolü çözülemedi");
    errorText.clear();
    textures_.refuseNextRegistration();
    EXPECT_FALSE(RemoteRenderer::create(textures_.registrar(), transports_.viewer(), errorText));
    EXPECT_EQ(errorText, "texture kaydı başarısız");
}

TEST_F(RemoteRendererTest, SmallStreamIsPublishedAndFollowsChanges) {
    startRenderer();
    EXPECT_GT(renderer_->textureId(), 0);
    TestH264Stream stream(320, 240);
    ASSERT_TRUE(stream.isOpen());
    ASSERT_TRUE(push(stream.encode(bands(320, 240, 0), true), true));
    ASSERT_TRUE(waitForMarks(1));
    EXPECT_EQ(renderer_->publishedWidth(), 320U);
    EXPECT_EQ(renderer_->publishedHeight(), 240U);
    EXPECT_GE(quality(bands(320, 240, 0)), 35);
    // Each predicted frame must add exactly one mark: after phase 5 there have been 6 marks in
    // all.
    for (uint32_t phase = 1; phase <= 5; ++phase) {
        ASSERT_TRUE(push(stream.encode(bands(320, 240, phase)), false));
        ASSERT_TRUE(waitForMarks(1 + phase));
    }
    EXPECT_GE(quality(bands(320, 240, 5)), 35);
    // The first pattern scoring below 25 shows the texture followed the newer frames rather than
    // keeping the first picture.
    EXPECT_LT(quality(bands(320, 240, 0)), 25);
    dispose();
    EXPECT_EQ(textures_.unregistrations(), 1);
}

TEST_F(RemoteRendererTest, FrameLargerThanTheInitialBufferGrowsItToExactlyItsSize) {
    startRenderer();
    auto* renderer = dynamic_cast<FfmpegRemoteRenderer*>(renderer_.get());
    ASSERT_NE(renderer, nullptr);
    // The initial input buffer is 2 MiB; the frame below is made larger than that and must be
    // taken by resizing.
    EXPECT_EQ(renderer->inputCapacity(), 2U * 1024 * 1024);
    TestH264Stream stream(1920, 1080, 1);
    std::mt19937 random(3);
    // Noise in 2 × 2 blocks, so that chroma subsampling keeps it.
    std::vector<Colour> noise(960 * 540);
    for (auto& c : noise) {
        const uint32_t bits = random();
        c = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16)};
    }
    const Pattern noisy = [&](uint32_t x, uint32_t y) {
        return noise[(y / 2) * 960 + x / 2];
    };
    const AccessUnit unit = stream.encode(noisy, true);
    // Both bounds are preconditions: above the initial buffer, yet within what the core will
    // carry.
    ASSERT_GT(unit.bytes.size(), 2U * 1024 * 1024);
    ASSERT_LE(unit.bytes.size(), size_t{KORAVENT_MAX_FRAME_BYTES});
    ASSERT_TRUE(push(unit, true));
    // Longer timeout, since one large noisy key frame takes longer to decode than the small
    // streams.
    ASSERT_TRUE(waitForMarks(1, 10s));
    // Growth is to the frame's exact size, not doubled or rounded.
    EXPECT_EQ(renderer->inputCapacity(), unit.bytes.size());
    EXPECT_EQ(renderer_->publishedWidth(), 1920U);
    EXPECT_EQ(renderer_->publishedHeight(), 1080U);
    EXPECT_GE(quality(noisy), 30);
}

TEST_F(RemoteRendererTest, CodedHeight1088WithCroppingPublishes1920x1080) {
    TestH264Stream stream(1920, 1080);
    const AccessUnit first = stream.encode(bands(1920, 1080, 0), true);
    // The stream is coded at 1088 rows with a crop of 8: check it with the decoder itself.
    auto decoder = H264PictureDecoder::create();
    ASSERT_TRUE(decoder);
    uint32_t shownWidth = 0, shownHeight = 0;
    decoder->decode(first.bytes.data(), first.bytes.size(),
                    [&](const koravent::media::DecodedYuv&, uint32_t width, uint32_t height) {
                        shownWidth = width;
                        shownHeight = height;
                    });
    EXPECT_EQ(decoder->codedWidth(), 1920U);
    // 1080 rows are not a multiple of the 16-row macroblock: 1080 / 16 = 67.5, so 68 macroblock
    // rows are coded, 68 × 16 = 1088.
    EXPECT_EQ(decoder->codedHeight(), 1088U);
    EXPECT_EQ(shownHeight, 1080U);
    EXPECT_EQ(shownWidth, 1920U);

    startRenderer();
    ASSERT_TRUE(push(first, true));
    ASSERT_TRUE(waitForMarks(1));
    CopiedPicture picture;
    ASSERT_TRUE(textures_.copy(picture));
    EXPECT_EQ(picture.width, 1920U);
    EXPECT_EQ(picture.height, 1080U);
    // Four bytes per pixel, 1920 × 1080 × 4: the copy holds no padding rows.
    EXPECT_EQ(picture.rgba.size(), size_t{1920} * 1080 * 4);
    EXPECT_EQ(renderer_->publishedHeight(), 1080U);
    // The last visible rows carry their own colour, not the coded padding.
    const uint8_t* lastRow = &picture.rgba[size_t{1079} * 1920 * 4];
    EXPECT_NEAR(lastRow[960 * 4 + 0], 200, 6);
    EXPECT_NEAR(lastRow[960 * 4 + 1], 40, 6);
    EXPECT_NEAR(lastRow[960 * 4 + 2], 160, 6);
    EXPECT_GE(viewer_test::psnrRgba(picture.rgba.data(), 1920, 1080, bands(1920, 1080, 0)), 35);
}

TEST_F(RemoteRendererTest, NothingIsPublishedBeforeTheFirstKeyFrame) {
    startRenderer();
    TestH264Stream stream(320, 240);
    const AccessUnit key = stream.encode(bands(320, 240, 0), true);
    ASSERT_TRUE(key.isKeyframe);
    // Predicted frames flagged as key frames, so the core lets them through; the decoder has neither
    // parameter sets nor references for them.
    for (uint32_t phase = 1; phase <= 6; ++phase) {
        const AccessUnit predicted = stream.encode(bands(320, 240, phase));
        ASSERT_FALSE(predicted.isKeyframe);
        ASSERT_TRUE(push(predicted, true));
        std::this_thread::sleep_for(20ms);
    }
    // Extra wait so a late decode would have time to mark the texture before the zero checks.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(textures_.marks(), 0U);
    // Zero width and height mean nothing was ever published.
    EXPECT_EQ(renderer_->publishedWidth(), 0U);
    EXPECT_EQ(renderer_->publishedHeight(), 0U);
    CopiedPicture picture;
    EXPECT_FALSE(textures_.copy(picture));

    // A real key frame carries parameter sets, so the renderer recovers without a restart.
    ASSERT_TRUE(push(stream.encode(bands(320, 240, 9), true), true));
    ASSERT_TRUE(waitForMarks(1));
    EXPECT_EQ(renderer_->publishedWidth(), 320U);
    EXPECT_GE(quality(bands(320, 240, 9)), 35);
}

TEST_F(RemoteRendererTest, CorruptFrameIsDroppedAndDecodingContinues) {
    startRenderer();
    TestH264Stream stream(320, 240);
    ASSERT_TRUE(push(stream.encode(bands(320, 240, 0), true), true));
    ASSERT_TRUE(push(stream.encode(bands(320, 240, 1)), false));
    ASSERT_TRUE(waitForMarks(2));
    // Taken after the second mark, so any picture made from the garbage would raise it.
    const uint64_t before = textures_.marks();

    // A slice NAL unit of random bytes: the decoder rejects or flags it, nothing of it is shown.
    std::mt19937 random(11);
    AccessUnit garbage;
    garbage.bytes = {0, 0, 0, 1, 0x65};
    for (int i = 0; i < 4000; ++i) {
        garbage.bytes.push_back(static_cast<uint8_t>(random()));
    }
    ASSERT_TRUE(push(garbage, true));
    // No mark is expected here, so a fixed wait stands in for waiting on one.
    std::this_thread::sleep_for(200ms);
    EXPECT_GE(quality(bands(320, 240, 1)), 35) << "the corrupt frame replaced the picture";
    EXPECT_EQ(textures_.marks(), before);

    // A new key frame restarts prediction; the frame after it must then decode as usual.
    ASSERT_TRUE(push(stream.encode(bands(320, 240, 2), true), true));
    ASSERT_TRUE(push(stream.encode(bands(320, 240, 3)), false));
    ASSERT_TRUE(waitForMarks(before + 2));
    EXPECT_GE(quality(bands(320, 240, 3)), 35);
}

TEST_F(RemoteRendererTest, DisposingWhileFramesArriveStopsPromptly) {
    startRenderer();
    TestH264Stream stream(640, 360);
    std::vector<AccessUnit> units;
    units.push_back(stream.encode(bands(640, 360, 0), true));
    for (uint32_t phase = 1; phase < 40; ++phase) {
        // Phases 10, 20 and 30 are key frames, along with the first unit, so the cycling pusher
        // keeps giving the decoder points to resync.
        units.push_back(stream.encode(bands(640, 360, phase), phase % 10 == 0));
    }
    std::atomic<bool> isPushing{true};
    std::thread pusher([&] {
        // Cycles through the units about every 3 ms until told to stop; push results are ignored,
        // as pushes go on after dispose.
        for (size_t i = 0; isPushing; i = (i + 1) % units.size()) {
            push(units[i], units[i].isKeyframe);
            std::this_thread::sleep_for(3ms);
        }
    });
    // A render thread copying all the while.
    std::atomic<bool> isCopying{true};
    std::atomic<int> copies{0};
    // Copies in a tight loop, standing for a render thread reading the texture while dispose runs.
    std::thread render([&] {
        CopiedPicture picture;
        while (isCopying) {
            copies += textures_.copy(picture) ? 1 : 0;
        }
    });
    ASSERT_TRUE(waitForMarks(10));
    const auto started = std::chrono::steady_clock::now();
    dispose();
    const auto took = std::chrono::steady_clock::now() - started;
    // Dispose must not wait for the stream of pushed frames to end.
    EXPECT_LT(took, 200ms);
    EXPECT_FALSE(textures_.isRegistered());
    const uint64_t marksAfterStop = textures_.marks();
    std::this_thread::sleep_for(50ms);
    // No mark in the 50 ms after dispose shows the decode thread no longer touches the texture.
    EXPECT_EQ(textures_.marks(), marksAfterStop);
    // The copying thread stops before the pusher; copies above zero show at least one copy
    // succeeded while frames arrived.
    isCopying = false;
    render.join();
    isPushing = false;
    pusher.join();
    EXPECT_GT(copies.load(), 0);
}

TEST_F(RemoteRendererTest, SecondStopIsHarmless) {
    startRenderer();
    renderer_->stop();
    renderer_->stop();
    // dispose stops a third time before unregistering; exactly one unregistration is still
    // expected.
    dispose();
    EXPECT_EQ(textures_.unregistrations(), 1);
}

// The polling rules with a scripted core function in place of the real one.
struct ScriptedPoll {
    // Shared between the test and the renderer's poll thread: answer is guarded by lock because
    // the test replaces it while that thread may call it, and calls is atomic so it can be read
    // without the lock.
    std::mutex lock;
    std::function<int64_t(size_t capacity)> answer;
    std::atomic<int> calls{0};
};

ScriptedPoll& scripted() {
    static ScriptedPoll poll;
    return poll;
}

// Stands in for the core's poll function: handle and destination are ignored, and the answer alone
// decides what the renderer sees. The counter rises before the lock is taken, so a call waiting on
// the lock is already counted.
int64_t scriptedPollFrame(void*, uint8_t*, size_t capacity) {
    ++scripted().calls;
    std::lock_guard guard(scripted().lock);
    return scripted().answer(capacity);
}

class RendererPolling : public ::testing::Test {
protected:
    // The answer is installed and the counter cleared before the renderer exists, so its first
    // poll already sees this test's script.
    void start(std::function<int64_t(size_t)> answer) {
        {
            std::lock_guard guard(scripted().lock);
            scripted().answer = std::move(answer);
        }
        scripted().calls = 0;
        std::string errorText;
        // The handle is the address of an int the scripted poll never reads.
        auto renderer =
            FfmpegRemoteRenderer::create(textures_.registrar(), &handle_, &scriptedPollFrame, errorText);
        ASSERT_TRUE(renderer) << errorText;
        // Kept as the concrete type so tests can read inputCapacity.
        renderer_.reset(static_cast<FfmpegRemoteRenderer*>(renderer.release()));
    }
    void TearDown() override {
        if (renderer_) {
            renderer_->stop();
            std::shared_ptr<FfmpegRemoteRenderer> held = std::move(renderer_);
            textures_.registrar()->unregisterTexture(held->textureId(), [held]() mutable { held.reset(); });
        }
    }

    int handle_ = 0;
    RecordingTextureHost textures_;
    std::unique_ptr<FfmpegRemoteRenderer> renderer_;
};

TEST_F(RendererPolling, RequestAboveTheCoreMaximumIsNotHonoured) {
    // A negative answer asks for that many bytes; one byte over the core's maximum must leave the
    // buffer at its initial size however often it is asked.
    start([](size_t) { return -static_cast<int64_t>(KORAVENT_MAX_FRAME_BYTES) - 1; });
    ASSERT_TRUE(LoopbackTransports::waitFor([] { return scripted().calls > 5; }, 2s));
    EXPECT_EQ(renderer_->inputCapacity(), FfmpegRemoteRenderer::kInitialInputBytes);
}

TEST_F(RendererPolling, BufferGrowsToExactlyTheNeededSizeAndAStillNegativeAnswerEndsTheBurst) {
    // 3 MiB asked; after growing, the frame has been replaced by a 4 MiB one; then 4 MiB is granted.
    std::atomic<int> step{0};
    // Step 0 asks 3 MiB and the buffer grows to it; step 1, the retry at 3 MiB, is told 4 MiB and
    // ends the burst without growing; step 2, the next burst, still sees 3 MiB, asks 4 MiB and the
    // buffer grows to exactly that; later steps report no frame.
    start([&step](size_t capacity) -> int64_t {
        const int at = step++;
        if (at == 0) {
            return -3 * 1024 * 1024;
        }
        if (at == 1) {
            EXPECT_EQ(capacity, 3U * 1024 * 1024);
            return -4 * 1024 * 1024;
        }
        if (at == 2) {
            EXPECT_EQ(capacity, 3U * 1024 * 1024);
            return -4 * 1024 * 1024;
        }
        return 0;
    });
    ASSERT_TRUE(LoopbackTransports::waitFor([&] { return step > 4; }, 2s));
    EXPECT_EQ(renderer_->inputCapacity(), 4U * 1024 * 1024);
}

TEST_F(RendererPolling, EmptyPollsWaitTwoMilliseconds) {
    start([](size_t) { return int64_t{0}; });
    std::this_thread::sleep_for(200ms);
    const int calls = scripted().calls;
    // One poll per 2 ms wait at most (100 in 200 ms), and the thread does keep polling.
    EXPECT_LE(calls, 101);
    EXPECT_GE(calls, 20);
}

TEST_F(RendererPolling, AnEndlessStreamOfFramesDoesNotDelayStop) {
    // Every answer is a frame (of garbage): the running flag is checked before every poll.
    start([](size_t) { return int64_t{8}; });
    ASSERT_TRUE(LoopbackTransports::waitFor([] { return scripted().calls > 64; }, 2s));
    const auto started = std::chrono::steady_clock::now();
    renderer_->stop();
    // Under 100 ms even though no poll ever comes back empty.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    // Eight garbage bytes never decode, so the texture is never marked.
    EXPECT_EQ(textures_.marks(), 0U);
}

} // namespace
