// Audio on real PulseAudio daemons (scripts/testenv/with-pulseaudio.sh): the sender on null sinks of
// several formats, the player's stop and backlog bound, and host sink to viewer sink through the real
// core over loopback.
#include "audio/pulse_audio_player.h"
#include "audio/pulse_audio_sender.h"
#include "koravent_ffi.h"
#include "pulse_test_daemon.h"
#include "workers/audio_player.h"
#include "workers/audio_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace koravent::media::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;
using test::NullSink;

// Blocks as something hands them over: sizes, arrival times and the samples.
class BlockLog {
public:
    // Called from the sender's or player's own thread while the test thread reads, so every member
    // is touched only under the mutex. The size, time and samples of a block are appended
    // together, so the three vectors stay in step.
    void add(const int16_t* samples, size_t count) {
        std::lock_guard lock(mutex_);
        sizes_.push_back(count);
        times_.push_back(Clock::now());
        samples_.insert(samples_.end(), samples, samples + count);
    }
    size_t blocks() const {
        std::lock_guard lock(mutex_);
        return sizes_.size();
    }
    std::vector<size_t> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    // Counts arrivals in the half-open window [from, to). Tests start the window some time after
    // the first block, so the late start-up burst of a fresh sink falls outside it.
    size_t blocksBetween(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(
            std::count_if(times_.begin(), times_.end(), [&](auto t) { return t >= from && t < to; }));
    }
    std::vector<int16_t> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    // Mutable so the const readers can lock it. Each reader returns a copy, so callers never hold
    // references into vectors that the callback thread may be growing.
    mutable std::mutex mutex_;
    std::vector<size_t> sizes_;
    std::vector<Clock::time_point> times_;
    std::vector<int16_t> samples_;
};

// The last `seconds` of one channel of wire stereo.
std::vector<int16_t> tail(const std::vector<int16_t>& stereo, uint32_t index, double seconds) {
    // Keeps the last seconds × 48000 samples of one channel. For example, 1.0 keeps 48000 samples,
    // one second at the wire rate. A shorter channel is returned whole.
    auto mono = test::channel(stereo, 2, index);
    const auto keep = static_cast<size_t>(seconds * 48000);
    if (mono.size() > keep) {
        mono.erase(mono.begin(), mono.end() - static_cast<std::ptrdiff_t>(keep));
    }
    return mono;
}

// Polls every 5 ms. The result is one last evaluation of the condition, so a condition that turns
// true just as the deadline passes still counts as met.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

class AudioPulse : public ::testing::Test {
protected:
    void SetUp() override {
        // Both daemons must be known, because the tests use the host and viewer servers
        // interchangeably. Without them every test is skipped rather than failed.
        if (test::hostPulseServer().empty() || test::viewerPulseServer().empty()) {
            GTEST_SKIP() << "run through scripts/testenv/with-pulseaudio.sh";
        }
    }
};

struct SenderCase {
    const char* name;
    uint32_t rate;
    uint32_t channels;
    const char* format;
};

TEST_F(AudioPulse, SenderSendsTwentyMillisecondBlocksWithTheToneUnchanged) {
    const std::vector<SenderCase> cases = {
        {"48 kHz float stereo", 48000, 2, "float32le"}, {"44.1 kHz float stereo", 44100, 2, "float32le"},
        {"44.1 kHz 16-bit mono", 44100, 1, "s16le"},    {"96 kHz 24-bit six channels", 96000, 6, "s24le"},
        {"32 kHz 32-bit stereo", 32000, 2, "s32le"},
    };
    const std::string tone = test::writeToneFile(1000, 10, 2);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sink name from the running index, so a case's sink never clashes
        // with a sink left by an earlier case on the same daemon.
        NullSink sink(test::hostPulseServer(), "sender_case_" + std::to_string(index++), c.rate, c.channels,
                      c.format);
        ASSERT_TRUE(sink.isReady());
        ChildProcess player(test::playCommand(sink.server(), sink.name(), tone));
        BlockLog log;
        PulseAudioSender sender([&](const int16_t* s, size_t n) { log.add(s, n); }, sink.server());
        sender.start();
        // A fresh null sink hands its monitor's first data over late, in one burst; count after it.
        ASSERT_TRUE(waitFor([&] { return log.blocks() > 0; }, 4s));
        // The rate window below is measured from here, after the first block has arrived, so the
        // delayed first burst does not inflate the count.
        const auto started = Clock::now();
        std::this_thread::sleep_for(2600ms);
        sender.stop();
        const size_t afterStop = log.blocks();
        std::this_thread::sleep_for(100ms);
        // The count is taken right after stop and checked again 100 ms later. This holds stop to
        // being synchronous: the capture thread must be finished before stop returns.
        EXPECT_EQ(log.blocks(), afterStop) << "nothing is sent after stop returned";

        for (const size_t size : log.sizes()) {
            // 1920 samples are 960 stereo frames, 20 ms at 48 kHz. Whatever the sink's rate,
            // format or channel count, each handed-over block must have exactly this size.
            ASSERT_EQ(size, 1920U);
        }
        // This is a 2 s window at an expected 50 blocks per second, so 100 blocks, with ±8 allowed
        // for scheduling jitter.
        const size_t perTwoSeconds = log.blocksBetween(started + 500ms, started + 2500ms);
        EXPECT_NEAR(static_cast<double>(perTwoSeconds), 100.0, 8.0) << "about 50 blocks per second";

        const auto samples = log.samples();
        // Both channels are read as 48 kHz whatever the sink's rate, so these checks also assert
        // that 44.1, 32 and 96 kHz sources arrive resampled to the wire rate.
        const auto left = tail(samples, 0, 1.0);
        const auto right = tail(samples, 1, 1.0);
        EXPECT_NEAR(test::frequencyOf(left, 48000), 1000.0, 5.0);
        EXPECT_NEAR(test::frequencyOf(right, 48000), 1000.0, 5.0);
        // Half of full scale is about 16384. A threshold of 12000 allows for resampling and
        // conversion losses while still rejecting a strongly attenuated signal.
        EXPECT_GT(test::peakOf(left), 12000) << "half scale arrives at about half scale";
        // Only the mono sink is checked for identical channels. For the six-channel case the test
        // asserts only that the tone is present on the first two wire channels.
        if (c.channels == 1) {
            EXPECT_EQ(left, right) << "a mono device gives both channels the same signal";
        }
    }
}

TEST_F(AudioPulse, SilentHostGivesZeroBlocks) {
    NullSink sink(test::hostPulseServer(), "silent_host", 48000, 2, "float32le");
    ASSERT_TRUE(sink.isReady());
    BlockLog log;
    PulseAudioSender sender([&](const int16_t* s, size_t n) { log.add(s, n); }, sink.server());
    sender.start();
    ASSERT_TRUE(waitFor([&] { return log.blocks() > 0; }, 4s));
    const auto started = Clock::now();
    std::this_thread::sleep_for(1600ms);
    sender.stop();
    // This is a 1 s window, so 50 blocks ±6. A silent source must keep its 20 ms pace rather than
    // stop sending.
    EXPECT_NEAR(static_cast<double>(log.blocksBetween(started + 500ms, started + 1500ms)), 50.0, 6.0);
    const auto samples = log.samples();
    // Every sample ever delivered is checked, including the start-up burst, so silence must not
    // pick up any conversion noise.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(AudioPulse, SenderWithoutServerEndsQuietlyAndStops) {
    BlockLog log;
    // Nothing listens at this path, so the connection fails. The sender must then end its thread
    // on its own without delivering a block.
    PulseAudioSender sender([&](const int16_t* s, size_t n) { log.add(s, n); }, "unix:/nonexistent/socket");
    sender.start();
    sender.start(); // a second start while running does nothing
    std::this_thread::sleep_for(100ms);
    sender.stop();
    // A second stop after the first must be harmless.
    sender.stop();
    EXPECT_EQ(log.blocks(), 0U);
}

TEST_F(AudioPulse, StopIsPromptWhileTheServerNeverAnswers) {
    // A socket that takes the connection and never speaks: set-up must not hold stop up.
    const std::string path = "/tmp/koravent-mute-" + std::to_string(::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket listens but never calls accept. The kernel queues the client in the backlog, so
    // its connect succeeds and it then waits for a server that never replies.
    ASSERT_EQ(::listen(fd, 4), 0);
    BlockLog log;
    PulseAudioSender sender([&](const int16_t* s, size_t n) { log.add(s, n); }, "unix:" + path);
    // Returning 0 means no samples are available. This player only has to get as far as
    // connecting.
    PulseAudioPlayer player([](int16_t*, size_t) { return int32_t{0}; }, "unix:" + path);
    sender.start();
    player.start();
    // 300 ms gives both workers time to be stuck inside connection set-up before stop is timed.
    std::this_thread::sleep_for(300ms);
    const auto before = Clock::now();
    sender.stop();
    player.stop();
    // Both stops together must finish within 500 ms, so neither may wait for the silent server.
    EXPECT_LT(Clock::now() - before, 500ms);
    ::close(fd);
    ::unlink(path.c_str());
}

TEST_F(AudioPulse, StopWhileSamplesArriveReturnsAfterTheThreadEnded) {
    NullSink sink(test::viewerPulseServer(), "stop_viewer", 48000, 2, "float32le");
    ASSERT_TRUE(sink.isReady());
    // inside counts callbacks currently running and calls counts completed ones. A non-zero inside
    // after stop would mean a callback outlived stop.
    std::atomic<int> inside{0};
    std::atomic<size_t> calls{0};
    PulseAudioPlayer player(
        [&](int16_t* buffer, size_t capacity) {
            inside.fetch_add(1);
            std::fill(buffer, buffer + capacity, int16_t{1000});
            std::this_thread::sleep_for(1ms); // the core taking its time
            calls.fetch_add(1);
            inside.fetch_sub(1);
            return static_cast<int32_t>(capacity);
        },
        sink.server());
    // The same player object is started and stopped five times, so restarting after stop is
    // covered too.
    for (int round = 0; round < 5; ++round) {
        player.start();
        ASSERT_TRUE(waitFor([&] { return calls.load() > 20; }));
        player.stop();
        EXPECT_EQ(inside.load(), 0) << "no receive call is running once stop returned";
        const size_t after = calls.load();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(calls.load(), after) << "the thread has ended";
        // The counter is reset so the next round's wait needs more than 20 fresh calls from the
        // new thread.
        calls = 0;
    }
}

TEST_F(AudioPulse, BacklogStaysBoundedWhenSoundArrivesFasterThanTheSinkPlays) {
    NullSink sink(test::viewerPulseServer(), "slow_viewer", 44100, 2, "s16le");
    ASSERT_TRUE(sink.isReady());
    const std::string recording = "/tmp/koravent-backlog-" + std::to_string(::getpid()) + ".raw";
    ChildProcess recorder(
        test::recordCommand(sink.server(), sink.name(), 2, "front-left,front-right", recording));
    std::this_thread::sleep_for(2500ms); // past the fresh null sink's first, late wake-up

    // Twice real time: 40 ms of tone each 20 ms, for 2 s; then nothing.
    std::atomic<bool> feeding{true};
    const auto started = Clock::now();
    std::atomic<size_t> fed{0};
    PulseAudioPlayer player(
        [&](int16_t* buffer, size_t capacity) -> int32_t {
            if (!feeding.load()) {
                return 0;
            }
            // One block becomes due every 10 ms although each block holds 20 ms of sound. For
            // example, at 1 s elapsed 100 blocks, which is 2 s of audio, are due.
            const auto due = static_cast<size_t>((Clock::now() - started) / 10ms);
            if (fed.load() >= due) {
                return 0;
            }
            // fetch_add returns this block's index. Multiplying it by 960 frames keeps the sine
            // phase continuous across blocks; for example, block 3 starts at frame 2880.
            const size_t first = fed.fetch_add(1) * 960;
            // capacity / 2 stereo frames are written, with the same value on both channels.
            for (size_t i = 0; i < capacity / 2; ++i) {
                const auto v =
                    static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * double(first + i) / 48000));
                buffer[2 * i] = buffer[2 * i + 1] = v;
            }
            return static_cast<int32_t>(capacity);
        },
        sink.server());
    player.start();
    std::this_thread::sleep_for(2s);
    feeding = false;
    // 1.5 s with no feeding lets whatever the player kept in its backlog play out into the
    // recording.
    std::this_thread::sleep_for(1500ms);
    player.stop();
    recorder.stop();

    const auto left = test::channel(test::readSamples(recording), 2, 0);
    ::unlink(recording.c_str());
    // Each block is 20 ms. Feeding at twice real time for 2 s gives about 200 blocks, roughly 4 s
    // of sound.
    const double fedSeconds = static_cast<double>(fed.load()) * 0.02;
    // Share of a 16,000-peak sine's samples above 1,000 in magnitude.
    const double loudShare = 1.0 - 2.0 / M_PI * std::asin(1000.0 / 16000.0);
    // Loud frames are scaled back up to total played time. For example, 92,000 loud frames / 48000
    // / 0.96 gives about 2.0 s.
    const double playedSeconds = static_cast<double>(test::loudFrames(left, 1000)) / 48000 / loudShare;
    // Confirms the callback really fed far more than real time, so the bound below is being
    // tested.
    EXPECT_GT(fedSeconds, 3.5);
    // The player must report that it threw away frames rather than queuing all of them.
    EXPECT_GT(player.droppedFrames(), 0U);
    // Played: about the 2 s of feeding plus at most the 200 ms backlog, never the whole 4 s fed.
    EXPECT_GT(playedSeconds, 1.6);
    EXPECT_LT(playedSeconds, 2.4);
}

// Binding to port 0 on loopback, with the address zero-filled, lets the kernel pick a free port.
// getsockname reads that port back, and closing the socket releases it for the host core to bind.
uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A host and a viewer core connected over loopback with every permission granted.
struct CorePair {
    // The order matters. First the host listens and the viewer connects, then both must report
    // connected. Only then does the host send a successful auth result with all permissions and
    // set them, and the viewer must see that result. connected ends up false if either wait times
    // out.
    CorePair() {
        const uint16_t port = freeLoopbackPort();
        host = koravent_transport_host_start(port);
        viewer = koravent_transport_connect(("127.0.0.1:" + std::to_string(port)).c_str());
        connected = waitFor([&] {
            return koravent_transport_status(host) == KORAVENT_STATUS_CONNECTED &&
                   koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED;
        });
        koravent_transport_send_auth_result(host, 1, KORAVENT_PERM_ALL);
        koravent_transport_set_permissions(host, KORAVENT_PERM_ALL);
        uint32_t perms = 0;
        // The && skips the auth wait entirely when the connection never came up.
        connected =
            connected && waitFor([&] { return koravent_transport_poll_auth_result(viewer, &perms) == 1; });
    }
    // The viewer is closed before the host.
    ~CorePair() {
        koravent_transport_close(viewer);
        koravent_transport_close(host);
    }
    // Copying is deleted so each handle is closed exactly once.
    CorePair(const CorePair&) = delete;
    CorePair& operator=(const CorePair&) = delete;

    void* host = nullptr;
    void* viewer = nullptr;
    bool connected = false;
};

struct EndToEndCase {
    const char* name;
    uint32_t hostRate;
    uint32_t viewerChannels;
    const char* viewerMap;
};

TEST_F(AudioPulse, HostSinkToneIsPlayedOnTheViewerSinkThroughTheCore) {
    const std::vector<EndToEndCase> cases = {
        {"48 kHz host, stereo viewer", 48000, 2, "front-left,front-right"},
        {"44.1 kHz host, six-channel viewer", 44100, 6,
         "front-left,rear-left,front-center,front-right,rear-right,lfe"},
    };
    const std::string tone = test::writeToneFile(1000, 10, 2);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(index++);
        // The host sink is always stereo float; only its rate varies per case.
        NullSink hostSink(test::hostPulseServer(), "e2e_host_" + suffix, c.hostRate, 2, "float32le");
        // The viewer sink is 48 kHz, with the case's channel count and map, so stereo wire audio
        // must be mapped onto it.
        NullSink viewerSink(test::viewerPulseServer(), "e2e_viewer_" + suffix, 48000, c.viewerChannels,
                            "float32le", c.viewerMap);
        ASSERT_TRUE(hostSink.isReady() && viewerSink.isReady());
        CorePair cores;
        ASSERT_TRUE(cores.connected);

        // The sender as the plugin makes it: the real core's function, the default server (the host's).
        std::string errorText;
        // Only the host handle is given, so the sender captures from the default server.
        auto sender = AudioSender::create(cores.host, errorText);
        ASSERT_TRUE(sender) << errorText;
        BlockLog received;
        PulseAudioPlayer player(
            [&](int16_t* buffer, size_t capacity) {
                // Samples are pulled from the viewer core. Only positive counts are logged, and
                // the count is passed back to the player unchanged.
                const int32_t count = koravent_transport_recv_audio_pcm(cores.viewer, buffer, capacity);
                if (count > 0) {
                    received.add(buffer, static_cast<size_t>(count));
                }
                return count;
            },
            viewerSink.server());

        const std::string recording = "/tmp/koravent-e2e-" + std::to_string(::getpid()) + ".raw";
        ChildProcess recorder(test::recordCommand(viewerSink.server(), viewerSink.name(), c.viewerChannels,
                                                  c.viewerMap, recording));
        ChildProcess tonePlayer(test::playCommand(hostSink.server(), hostSink.name(), tone));
        sender->start();
        player.start();
        ASSERT_TRUE(waitFor([&] { return received.blocks() > 0; }, 5s));
        const auto started = Clock::now();
        std::this_thread::sleep_for(3s);
        recorder.stop(); // first, so the recording ends with sound still playing
        sender->stop();
        player.stop();

        for (const size_t size : received.sizes()) {
            // Blocks must still be exactly 20 ms of stereo after crossing the core.
            ASSERT_EQ(size, 1920U);
        }
        // The tolerance is ±12 rather than ±8 because the pace here also depends on the transport
        // between the cores.
        EXPECT_NEAR(static_cast<double>(received.blocksBetween(started + 500ms, started + 2500ms)), 100.0,
                    12.0);
        const auto samples = received.samples();
        EXPECT_NEAR(test::frequencyOf(tail(samples, 0, 1.0), 48000), 1000.0, 5.0) << "at the viewer's core";

        const auto recorded = test::readSamples(recording);
        ::unlink(recording.c_str());
        // In the six-channel map, front-right is the fourth entry, index 3. In stereo it is index
        // 1.
        const uint32_t rightIndex = c.viewerChannels == 6 ? 3 : 1;
        for (uint32_t ch = 0; ch < c.viewerChannels; ++ch) {
            auto mono = test::channel(recorded, c.viewerChannels, ch);
            // The last second: the fresh sinks' start-up bursts are long over.
            mono.erase(mono.begin(), mono.end() - std::min<std::ptrdiff_t>(48000, std::ssize(mono)));
            if (ch == 0 || ch == rightIndex) {
                EXPECT_NEAR(test::frequencyOf(mono, 48000), 1000.0, 5.0) << "channel " << ch;
                EXPECT_GT(test::peakOf(mono), 10000) << "channel " << ch;
            } else {
                // Rear, center and LFE channels must stay below a peak of 100. Stereo must land
                // only on front-left and front-right.
                EXPECT_LT(test::peakOf(mono), 100) << "channel " << ch << " stays silent";
            }
        }
    }
}

TEST_F(AudioPulse, PlayerFromItsFactoryPlaysWhatTheCoreReceives) {
    // Here the first daemon is the viewer's machine: PULSE_SERVER, which the factory's player uses.
    NullSink sink(test::hostPulseServer(), "factory_viewer", 44100, 2, "s16le");
    ASSERT_TRUE(sink.isReady());
    CorePair cores;
    ASSERT_TRUE(cores.connected);
    std::string errorText;
    auto player = AudioPlayer::create(cores.viewer, errorText);
    ASSERT_TRUE(player) << errorText;
    const std::string recording = "/tmp/koravent-factory-" + std::to_string(::getpid()) + ".raw";
    ChildProcess recorder(
        test::recordCommand(sink.server(), sink.name(), 2, "front-left,front-right", recording));
    player->start();
    // The host's core gets 1 kHz in 20 ms blocks at real-time pace, left at full and right at half level.
    std::vector<int16_t> block(1920);
    const auto started = Clock::now();
    for (size_t n = 0; n < 200; ++n) {
        for (size_t i = 0; i < 960; ++i) {
            // The running frame index n·960 + i keeps the sine continuous from one block to the
            // next.
            const double v = std::sin(2 * M_PI * 1000 * static_cast<double>(n * 960 + i) / 48000);
            block[2 * i] = static_cast<int16_t>(16000 * v);
            block[2 * i + 1] = static_cast<int16_t>(8000 * v);
        }
        koravent_transport_send_audio_pcm(cores.host, block.data(), block.size());
        // Sleeping until an absolute time from the start keeps delays from adding up. 200 blocks
        // take 4 s.
        std::this_thread::sleep_until(started + (n + 1) * 20ms);
    }
    recorder.stop();
    player->stop();
    auto samples = test::readSamples(recording);
    ::unlink(recording.c_str());
    // The last second of the recording: the fresh sink's late first wake-up is over by then.
    samples.erase(samples.begin(), samples.end() - std::min<std::ptrdiff_t>(96000, std::ssize(samples)));
    const auto left = test::channel(samples, 2, 0);
    const auto right = test::channel(samples, 2, 1);
    EXPECT_NEAR(test::frequencyOf(left, 48000), 1000.0, 5.0);
    EXPECT_NEAR(test::frequencyOf(right, 48000), 1000.0, 5.0);
    // Each channel's peak must be near the level it was sent at, so the left/right balance must
    // survive the path.
    EXPECT_NEAR(test::peakOf(left), 16000, 2500);
    EXPECT_NEAR(test::peakOf(right), 8000, 1500);
}

TEST_F(AudioPulse, SilentHostCostsAlmostNothingOnTheWire) {
    NullSink hostSink(test::hostPulseServer(), "e2e_silent_host", 48000, 2, "float32le");
    ASSERT_TRUE(hostSink.isReady());
    CorePair cores;
    ASSERT_TRUE(cores.connected);
    std::string errorText;
    auto sender = AudioSender::create(cores.host, errorText);
    ASSERT_TRUE(sender) << errorText;
    sender->start();
    std::this_thread::sleep_for(1500ms);
    sender->stop();
    // Waits so blocks still in flight reach the viewer before its queue is drained.
    std::this_thread::sleep_for(200ms);
    // The first zero block travels; the ~75 after it do not.
    std::vector<int16_t> buffer(1920);
    size_t blocks = 0;
    // Drains the viewer's queue until a receive returns no samples.
    while (koravent_transport_recv_audio_pcm(cores.viewer, buffer.data(), buffer.size()) > 0) {
        ++blocks;
    }
    // Up to two blocks are allowed: the first zero block plus one in transit.
    EXPECT_LE(blocks, 2U);
}

} // namespace
} // namespace koravent::media::audio
