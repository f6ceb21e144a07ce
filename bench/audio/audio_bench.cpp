// Audio figures through the real core over loopback, with a counting relay between viewer and host:
// latency from a burst written to the host's sink to its arrival on the viewer's sink monitor, bitrate
// on the wire while a tone plays and while the host is silent, CPU time of the sender and player threads.
// Usage: scripts/testenv/with-pulseaudio.sh bench_audio
#include "audio/pulse_audio_player.h"
#include "audio/pulse_context.h"
#include "audio/pulse_stream.h"
#include "koravent_ffi.h"
#include "workers/audio_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace audio = koravent::media::audio;

namespace {

int listenLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    // Only getsockname reveals the port the kernel chose, because after bind with port 0 the local
    // `address.sin_port` is still zero.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Gets a port number by opening a listener and closing it at once. Nothing reserves the port after
// the close, so the host binds it shortly afterwards in the hope that it is still unused.
uint16_t freePort() {
    uint16_t port = 0;
    ::close(listenLoopback(port));
    return port;
}

// Forwards one TCP connection to the host's port, counting the bytes the host sends.
class CountingRelay {
public:
    // `listenLoopback` writes into `port_` from the initializer list. This works because members
    // are set up in declaration order: `port_` (already 0) comes before `listener_`. If
    // `listener_` were declared first, `port_`'s default initializer would run afterwards and
    // reset the port to 0. The thread starts last, once every member exists.
    explicit CountingRelay(uint16_t target) : target_(target), listener_(listenLoopback(port_)) {
        thread_ = std::thread([this] { run(); });
    }
    // Setting `stop_` first lets both poll loops in `run` notice it within their 50 ms timeout.
    // The listener is closed only after the join, because the thread may still be polling it.
    ~CountingRelay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    // This can be read from the main thread while the relay thread is still adding to the counter;
    // the atomic makes that allowed.
    uint64_t hostBytes() const { return hostBytes_.load(); }

private:
    // Serves exactly one viewer. It waits for that viewer, dials the host, then copies bytes in
    // both directions on this single thread until a side closes or `stop_` is set.
    void run() {
        // The 50 ms timeout makes the loop recheck `stop_`. The loop keeps going on a timeout (0)
        // and on a poll error (-1), and leaves only when the listener is ready.
        pollfd accept{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&accept, 1, 50) <= 0) {
        }
        // This is reached when the destructor runs before any viewer has connected.
        if (stop_) {
            return;
        }
        // Only this first connection is accepted; any later viewer stays in the backlog and is
        // never served.
        const int viewer = ::accept(listener_, nullptr, nullptr);
        const int host = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target_);
        // If the host refuses the connection, both sockets are closed, so the viewer sees its
        // connection end.
        if (::connect(host, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(viewer);
            ::close(host);
            return;
        }
        // One 64 KiB buffer serves both directions, because they are handled one after the other
        // within each pass.
        std::vector<char> buffer(65536);
        while (!stop_) {
            // The array is rebuilt on every pass because poll overwrites `revents`.
            pollfd fds[2] = {{viewer, POLLIN, 0}, {host, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                // POLLHUP is included so that a peer's hang-up leads to a read of 0 bytes, which
                // ends the relay, rather than being skipped over again and again.
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                    continue;
                }
                const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
                // End of stream or an error on either side sets `stop_`. The outer loop then ends
                // and both sockets are closed, so a one-sided close ends the whole session.
                if (n <= 0) {
                    stop_ = true;
                    break;
                }
                // Index 1 is the host socket, so only host-to-viewer bytes are counted. That is
                // every byte of the session in that direction, not just audio.
                if (i == 1) {
                    hostBytes_ += static_cast<uint64_t>(n);
                }
                const int to = i == 0 ? host : viewer;
                // The loop handles partial writes by advancing `done` until all `n` bytes have
                // gone out.
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
                    if (w <= 0) {
                        break;
                    }
                    done += w;
                }
            }
        }
        ::close(viewer);
        ::close(host);
    }

    // The host core's listening port, which the relay dials after it has accepted the viewer.
    uint16_t target_;
    // The relay's own listening port, which the viewer is given. It must stay declared before
    // `listener_` (see the constructor).
    uint16_t port_ = 0;
    int listener_;
    // Shared between the destructor and the relay thread. Either side may set it: the destructor
    // on shutdown, `run` when a peer closes.
    std::atomic<bool> stop_{false};
    // Bytes received from the host so far. It only grows, so callers take differences between two
    // reads.
    std::atomic<uint64_t> hostBytes_{0};
    std::thread thread_;
};

// CPU seconds of this process's thread with the given name.
double threadCpuSeconds(const std::string& name) {
    // Each entry under /proc/self/task is one thread of this process, and its `comm` file holds
    // the thread name. The first thread whose name matches is used; -1 is returned when none
    // matches.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        // getline drops the trailing newline that `comm` ends with, so the text can be compared
        // directly with `name`.
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) {
            continue;
        }
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // Fields after the ")" of the name: state is field 3; utime and stime are fields 14 and 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        // The comment above explains the rfind on ')': the last ')' is searched because a thread
        // name may itself contain ')' or spaces, and +2 skips the ") " after it. The counter
        // starts at 3 because the first token read is the state field, and reading stops after
        // field 15, stime.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::stoull(field);
            } else if (i == 15) {
                stime = std::stoull(field);
            }
        }
        // utime and stime are counted in clock ticks, so dividing by `_SC_CLK_TCK` gives seconds:
        // 250 ticks at 100 ticks per second is 2.5 s. The totals run from the thread's start, so
        // callers subtract two readings.
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

// Checks the condition every 2 ms until it holds or the timeout passes. The result comes from one
// last call, so a condition that turns true right at the deadline still counts.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition() && Clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

} // namespace

int main() {
    // These name the PulseAudio servers for the host side and the viewer side; both must be set,
    // as the wrapper script does.
    const char* hostServer = std::getenv("KORAVENT_TEST_PULSE_HOST");
    const char* viewerServer = std::getenv("KORAVENT_TEST_PULSE_VIEWER");
    if (hostServer == nullptr || viewerServer == nullptr) {
        std::fprintf(stderr, "run through scripts/testenv/with-pulseaudio.sh\n");
        return 1;
    }
    // Both daemons start with a 48 kHz float stereo default sink "koravent_default".
    const uint16_t hostPort = freePort();
    // The host core listens directly on `hostPort`. The viewer is pointed at the relay instead, so
    // every byte the host sends passes through the counter.
    void* host = koravent_transport_host_start(hostPort);
    // The relay dials `hostPort` only after its first accept, by which time the host core has
    // started listening.
    CountingRelay relay(hostPort);
    void* viewer = koravent_transport_connect(("127.0.0.1:" + std::to_string(relay.port())).c_str());
    // Only the viewer's status is checked, and it must reach CONNECTED within 5 s.
    if (!waitFor([&] { return koravent_transport_status(viewer) == KORAVENT_STATUS_CONNECTED; }, 5s)) {
        std::fprintf(stderr, "the cores did not connect\n");
        return 1;
    }
    // The host grants every permission to the viewer and sets the same permissions on its own
    // side. The later wait for the viewer to see the result has no timeout check and does not look
    // at the permission value.
    koravent_transport_send_auth_result(host, 1, KORAVENT_PERM_ALL);
    koravent_transport_set_permissions(host, KORAVENT_PERM_ALL);
    uint32_t perms = 0;
    waitFor([&] { return koravent_transport_poll_auth_result(viewer, &perms) == 1; }, 3s);

    std::string errorText;
    // The sender works on the host transport; if creation fails, `errorText` holds the reason,
    // which is printed at the set-up check.
    auto sender = koravent::media::AudioSender::create(host, errorText);
    // The player pulls PCM from the viewer transport through this callback and plays it on the
    // viewer server. The viewer's monitor therefore records exactly what arrived over the wire.
    audio::PulseAudioPlayer player(
        [viewer](int16_t* buffer, size_t capacity) {
            return koravent_transport_recv_audio_pcm(viewer, buffer, capacity);
        },
        viewerServer);

    // The bench's own streams: a tone source on the host's sink, a recorder on the viewer's monitor.
    auto hostContext = audio::PulseContext::connect(hostServer, "bench", {});
    auto viewerContext = audio::PulseContext::connect(viewerServer, "bench", {});
    // `@DEFAULT_SINK@` and `@DEFAULT_MONITOR@` are PulseAudio's names for the default sink and for
    // the monitor source of that sink.
    const auto hostSink = hostContext->sink("@DEFAULT_SINK@");
    const auto viewerMonitor = viewerContext->source("@DEFAULT_MONITOR@");
    // The bench's own streams use 16-bit stereo at 48 kHz; the server converts between this and
    // the sinks' float format.
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 48000, 2};
    // The fields are, in order: maxlength, tlength, prebuf, minreq, fragsize, and -1 keeps the
    // server default. Only tlength is set here, to 10 ms: 480 frames × 4 bytes = 1920 bytes. This
    // keeps the tone from sitting in a deep playback buffer.
    pa_buffer_attr playAttr{static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleFormat)),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
    // Only fragsize is set, to 5 ms (960 bytes), so recorded data arrives in small pieces and the
    // time of arrival is known more finely.
    pa_buffer_attr recordAttr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(pa_usec_to_bytes(5000, &sampleFormat))};
    // Works on copies of the device descriptions, so the channel map can be forced to stereo to
    // match the 2-channel sample spec without changing what the contexts returned.
    audio::PulseDevice hostDevice = *hostSink;
    pa_channel_map_init_stereo(&hostDevice.map);
    audio::PulseDevice viewerDevice = *viewerMonitor;
    pa_channel_map_init_stereo(&viewerDevice.map);
    auto tone = audio::PulseStream::open(*hostContext, audio::PulseStream::Direction::Playback, hostDevice,
                                         sampleFormat, playAttr);
    auto recorder = audio::PulseStream::open(*viewerContext, audio::PulseStream::Direction::Record,
                                             viewerDevice, sampleFormat, recordAttr);
    // One check covers all three objects; `errorText` is filled only by the sender.
    if (!sender || !tone || !recorder) {
        std::fprintf(stderr, "set-up failed: %s\n", errorText.c_str());
        return 1;
    }
    // The sender and player start only after the bench's own streams are open, so nothing is
    // played before the recorder is listening.
    sender->start();
    player.start();

    // Writes `seconds` of either a 1 kHz tone or silence in real time, recording the viewer's monitor;
    // answers the recorded loud frames' first arrival time.
    size_t phase = 0;
    // Each pass tops the playback buffer up to what the server will take, reads whatever has been
    // recorded, then sleeps 2 ms. For example, 1920 writable bytes give 960 samples, or 480 stereo
    // frames. For silence the zeroed chunk from `assign` is written as it is. `phase` lives
    // outside the lambda so the tone carries on without a jump from one call to the next.
    auto pump = [&](double seconds, bool loud, Clock::time_point* firstLoud) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        std::vector<int16_t> chunk;
        while (Clock::now() < end) {
            const int64_t writable = tone->writableBytes();
            if (writable > 0) {
                chunk.assign(static_cast<size_t>(writable) / 2, 0);
                for (size_t i = 0; loud && i < chunk.size() / 2; ++i, ++phase) {
                    // Each frame advances `phase` by one, so a 1 kHz cycle takes 48 frames at
                    // 48000 Hz. The peak is 12000, and both channels get the same sample.
                    chunk[2 * i] = chunk[2 * i + 1] = static_cast<int16_t>(
                        12000 * std::sin(2 * M_PI * 1000 * static_cast<double>(phase) / 48000));
                }
                // `write` takes a byte count, so the number of samples is doubled.
                tone->write(chunk.data(), chunk.size() * 2);
            }
            // A null `data` (a hole in the record stream) is skipped. Only the first sample louder
            // than 3000, well below the tone's 12000 peak, sets the timestamp, so later loud
            // samples do not move it.
            recorder->read([&](const uint8_t* data, size_t bytes) {
                const auto* samples = reinterpret_cast<const int16_t*>(data);
                for (size_t i = 0; data != nullptr && i < bytes / 2; ++i) {
                    if (firstLoud != nullptr && *firstLoud == Clock::time_point{} &&
                        std::abs(samples[i]) > 3000) {
                        *firstLoud = Clock::now();
                    }
                }
            });
            // This sleep sets how finely arrival times are resolved (about 2 ms) and keeps the
            // loop from spinning.
            std::this_thread::sleep_for(2ms);
        }
    };

    pump(3.0, false, nullptr); // the fresh sinks' first, late wake-ups pass
    std::vector<double> latencies;
    // Each round goes: 1 s of silence so earlier audio drains, then 0.5 s of tone, then 1 s of
    // silence while still watching for the tone. A burst arriving up to about 1.5 s late is
    // therefore still measured, and rounds in which nothing arrives are left out.
    for (int round = 0; round < 5; ++round) {
        pump(1.0, false, nullptr);
        Clock::time_point arrived{};
        // The timestamp is taken just before the first tone chunk is written, so the latency
        // includes the bench's own playback and record buffering.
        const auto written = Clock::now();
        pump(0.5, true, &arrived);
        pump(1.0, false, &arrived);
        if (arrived != Clock::time_point{}) {
            latencies.push_back(std::chrono::duration<double, std::milli>(arrived - written).count());
        }
    }

    // CPU time and relay bytes are read before and after the same 5 s tone window, so their
    // differences belong to that window alone.
    const double sendCpu0 = threadCpuSeconds("audio-sender");
    const double playCpu0 = threadCpuSeconds("audio-player");
    uint64_t bytes0 = relay.hostBytes();
    pump(5.0, true, nullptr);
    // Bytes × 8 / 5 s / 1000 gives kbit/s; for example, 100,000 bytes over 5 s is 160 kbit/s.
    const double toneKbps = static_cast<double>(relay.hostBytes() - bytes0) * 8 / 5.0 / 1000;
    const double sendCpu = threadCpuSeconds("audio-sender") - sendCpu0;
    const double playCpu = threadCpuSeconds("audio-player") - playCpu0;
    // One second of silence before the silent window lets tone that is still queued drain, so it
    // is not counted as silent traffic.
    pump(1.0, false, nullptr);
    bytes0 = relay.hostBytes();
    pump(5.0, false, nullptr);
    const double silentKbps = static_cast<double>(relay.hostBytes() - bytes0) * 8 / 5.0 / 1000;

    // The workers stop before the report is printed.
    sender->stop();
    player.stop();
    std::printf("audio bench (48 kHz float stereo sinks, loopback)\n");
    std::printf(
        "latency host sink -> viewer sink monitor, ms (burst written -> recorded; includes the bench's\n"
        "10 ms write buffer and 5 ms record fragments):");
    for (const double l : latencies) {
        std::printf(" %.0f", l);
    }
    std::printf(
        "\nwire, host -> viewer: tone %.1f kbit/s, silence %.2f kbit/s (all traffic of the session)\n",
        toneKbps, silentKbps);
    // CPU seconds over the 5 s window × 100 gives the percentage of one core; 0.05 s is 1%.
    std::printf("CPU over 5 s of tone: sender thread %.3f s (%.1f%%), player thread %.3f s (%.1f%%)\n",
                sendCpu, sendCpu / 5 * 100, playCpu, playCpu / 5 * 100);
    // The bench's streams are released explicitly before the transports close.
    recorder.reset();
    tone.reset();
    koravent_transport_close(viewer);
    koravent_transport_close(host);
    return 0;
}
