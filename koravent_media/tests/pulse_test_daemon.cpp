/*
 * Drives the private PulseAudio daemons through their command-line tools and measures recorded
 * sound. NullSink loads a null sink with pactl, makes it the default sink, and keeps the module
 * index to unload it again when destroyed. ChildProcess forks and execs the argument lists built
 * by playCommand and recordCommand, and ends them with SIGTERM. writeToneFile writes the raw 48
 * kHz sine that pacat plays. readSamples, channel, frequencyOf, peakOf and loudFrames turn a parec
 * recording into numbers a test can check.
 */
#include "pulse_test_daemon.h"
#include <algorithm>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace koravent::media::test {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives an empty string.
    return value != nullptr ? value : "";
}

// Runs the command through the shell and collects its standard output. The result is empty when
// popen fails, and the exit status is not looked at.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    ::pclose(pipe);
    return output;
}

} // namespace

std::string hostPulseServer() {
    return environment("KORAVENT_TEST_PULSE_HOST");
}
std::string viewerPulseServer() {
    return environment("KORAVENT_TEST_PULSE_VIEWER");
}

NullSink::NullSink(std::string server, std::string name, uint32_t rate, uint32_t channels,
                   const std::string& format, const std::string& channelMap)
    : server_(std::move(server)), name_(std::move(name)) {
    std::string command = "pactl -s '" + server_ + "' load-module module-null-sink sink_name=" + name_ +
                          " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
                          " format=" + format;
    if (!channelMap.empty()) {
        command += " channel_map=" + channelMap;
    }
    // Standard error is discarded. On success pactl prints the new module's index, so empty output
    // means failure: module_ stays -1 and isReady() is false.
    const std::string output = run(command + " 2>/dev/null");
    if (output.empty()) {
        return;
    }
    // atoi reads the leading number and stops at the trailing newline.
    module_ = std::atoi(output.c_str());
    run("pactl -s '" + server_ + "' set-default-sink " + name_);
}

NullSink::~NullSink() {
    // Only a module this object loaded is unloaded.
    if (module_ >= 0) {
        run("pactl -s '" + server_ + "' unload-module " + std::to_string(module_));
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    pid_ = ::fork();
    // The child builds a null-terminated char* array for execvp, which searches PATH. If the exec
    // fails, the child exits with 127 and never returns into test code.
    if (pid_ == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

void ChildProcess::stop() {
    // The check covers both a failed fork (-1) and a second stop. waitpid reaps the child, so no
    // zombie is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string writeToneFile(double frequency, double seconds, uint32_t channels, double amplitude) {
    char path[] = "/tmp/koravent-tone.XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    std::vector<int16_t> samples;
    // The rate is fixed at 48 kHz to match playCommand and recordCommand. For example, 1 s of
    // stereo gives 48000 frames, 96000 samples and 192000 bytes. An amplitude of 0.5 peaks near
    // 16383.
    const auto frames = static_cast<size_t>(seconds * 48000);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / 48000.0));
        // Each frame repeats the same sample on every channel, interleaved.
        for (uint32_t c = 0; c < channels; ++c) {
            samples.push_back(v);
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
    return path;
}

std::vector<std::string> playCommand(const std::string& server, const std::string& sink,
                                     const std::string& file) {
    // pacat is always told the data is stereo, so the file must have been written with 2 channels.
    return {"pacat",
            "--playback",
            "--raw",
            "--format=s16le",
            "--rate=48000",
            "--channels=2",
            "--latency-msec=20",
            "-s",
            server,
            "-d",
            sink,
            file};
}

std::vector<std::string> recordCommand(const std::string& server, const std::string& sink, uint32_t channels,
                                       const std::string& channelMap, const std::string& file) {
    // Records from the sink's monitor source, which carries what is played into the sink.
    std::vector<std::string> argv = {"parec",
                                     "--raw",
                                     "--format=s16le",
                                     "--rate=48000",
                                     "--channels=" + std::to_string(channels),
                                     "--latency-msec=20",
                                     "-s",
                                     server,
                                     "-d",
                                     sink + ".monitor"};
    if (!channelMap.empty()) {
        argv.push_back("--channel-map=" + channelMap);
    }
    argv.push_back(file);
    return argv;
}

std::vector<int16_t> readSamples(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd trailing byte is dropped. The bytes are copied in host byte order.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(samples.size() * 2),
              reinterpret_cast<char*>(samples.data()));
    return samples;
}

std::vector<int16_t> channel(const std::vector<int16_t>& interleaved, uint32_t channels, uint32_t index) {
    std::vector<int16_t> out;
    // Starts at `index` and steps by the channel count. For example, 2 channels with index 1 gives
    // samples 1, 3, 5 and so on.
    for (size_t i = index; i < interleaved.size(); i += channels) {
        out.push_back(interleaved[i]);
    }
    return out;
}

double frequencyOf(const std::vector<int16_t>& mono, uint32_t rate, int16_t threshold) {
    std::vector<size_t> rises;
    bool low = false;
    // Hysteresis: a rise counts only after the signal has gone below -threshold and then above
    // +threshold, so noise near zero adds no crossings.
    for (size_t i = 0; i < mono.size(); ++i) {
        if (mono[i] < -threshold) {
            low = true;
        } else if (low && mono[i] > threshold) {
            low = false;
            rises.push_back(i);
        }
    }
    // Fewer than 3 rises give fewer than 2 periods, too few for a median, so the result is 0.
    if (rises.size() < 3) {
        return 0;
    }
    std::vector<size_t> periods;
    for (size_t i = 1; i < rises.size(); ++i) {
        periods.push_back(rises[i] - rises[i - 1]);
    }
    std::vector<size_t> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    const size_t median = sorted[sorted.size() / 2];
    // A dropout on a busy machine is a gap, not a change of pitch: periods much longer than the median
    // are left out, the rest keep their full precision.
    size_t total = 0;
    size_t kept = 0;
    for (const size_t period : periods) {
        // Keeps periods up to 1.5 times the median. For a 440 Hz tone at 48 kHz, the median is
        // about 109. A period of 218 (one missed cycle) fails 436 <= 327 and is dropped, while 110
        // is kept.
        if (period * 2 <= median * 3) {
            total += period;
            ++kept;
        }
    }
    // Periods counted divided by the samples they span, times the rate. For example, 100 periods
    // spanning 10909 samples gives 100 × 48000 / 10909 ≈ 440 Hz.
    return total == 0 ? 0 : static_cast<double>(kept) * rate / static_cast<double>(total);
}

int16_t peakOf(const std::vector<int16_t>& mono) {
    int peak = 0;
    for (const int16_t s : mono) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    // The absolute value of -32768 is 32768, so it is clamped to 32767 to fit int16_t.
    return static_cast<int16_t>(std::min(peak, 32767));
}

size_t loudFrames(const std::vector<int16_t>& mono, int16_t threshold) {
    size_t count = 0;
    for (const int16_t s : mono) {
        // A sample counts only when strictly above the threshold.
        count += std::abs(static_cast<int>(s)) > threshold ? 1 : 0;
    }
    return count;
}

} // namespace koravent::media::test
