// Helpers for audio tests on the private PulseAudio daemons of scripts/testenv/with-pulseaudio.sh: null
// sinks made on demand, test tones played with pacat, sink monitors recorded with parec (child processes
// ended by PID), and the measurements the tests make on 16-bit PCM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace koravent::media::test {

// The daemons' addresses; empty outside with-pulseaudio.sh.
std::string hostPulseServer();
std::string viewerPulseServer();

// A null sink on `server`, made the default sink; unloaded again by the destructor.
class NullSink {
public:
    NullSink(std::string server, std::string name, uint32_t rate, uint32_t channels,
             const std::string& format, const std::string& channelMap = {});
    ~NullSink();
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;
    bool isReady() const { return module_ >= 0; }
    const std::string& name() const { return name_; }
    const std::string& server() const { return server_; }

private:
    std::string server_;
    std::string name_;
    int module_ = -1;
};

// A child process, ended (SIGTERM) and reaped by the destructor or stop().
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    void stop();
    bool isRunning() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Writes `seconds` of a sine (interleaved 16-bit, 48 kHz, `channels`) to a temporary file; its path.
std::string writeToneFile(double frequency, double seconds, uint32_t channels, double amplitude = 0.5);
// pacat playing a raw 16-bit 48 kHz stereo file on `sink`.
std::vector<std::string> playCommand(const std::string& server, const std::string& sink,
                                     const std::string& file);
// parec recording `sink`'s monitor as 16-bit 48 kHz with the given channels and map into `file`.
std::vector<std::string> recordCommand(const std::string& server, const std::string& sink, uint32_t channels,
                                       const std::string& channelMap, const std::string& file);
std::vector<int16_t> readSamples(const std::string& file);

// One channel out of interleaved samples.
std::vector<int16_t> channel(const std::vector<int16_t>& interleaved, uint32_t channels, uint32_t index);
// Frequency from rising crossings of ± threshold (0 when the signal never crosses).
double frequencyOf(const std::vector<int16_t>& mono, uint32_t rate, int16_t threshold = 2000);
int16_t peakOf(const std::vector<int16_t>& mono);
// Frames whose absolute value exceeds `threshold`.
size_t loudFrames(const std::vector<int16_t>& mono, int16_t threshold = 1000);

} // namespace koravent::media::test
