// Steers the encoder's bitrate from what was sent against what the viewer reports receiving, in
// two-second windows. Used on the capture thread only.
#pragma once

#include <cstdint>
#include <optional>

namespace koravent::media {

class BitrateEstimator {
public:
    static constexpr uint32_t kWindowMs = 2000;
    static constexpr uint32_t kFloorKbps = 800;
    static constexpr uint32_t kActiveSentKbps = 300;

    struct Change {
        uint32_t sentKbps;
        int32_t receivedKbps;
        uint32_t bitrateKbps; // the new target
        uint32_t ceilingKbps;
    };

    // One step. receivedKbps is asked for only when a window closes (negative = unknown). Gives the new
    // bitrate when it changed.
    template <typename ReceivedRate>
    std::optional<Change> update(uint64_t nowMs, uint64_t bytesSent, uint32_t capsBitrate,
                                 ReceivedRate&& receivedKbps) {
        if (!closeWindow(nowMs, bytesSent)) {
            return std::nullopt;
        }
        return decide(receivedKbps(), capsBitrate);
    }

    // Caps changed: start again from the new ceiling.
    void resetBitrate() { currentKbps_ = 0; }
    uint32_t currentKbps() const { return currentKbps_; }

private:
    bool closeWindow(uint64_t nowMs, uint64_t bytesSent);
    std::optional<Change> decide(int32_t receivedKbps, uint32_t capsBitrate);

    uint32_t currentKbps_ = 0;
    uint64_t windowStartMs_ = 0;
    uint64_t windowBytes_ = 0;
    uint32_t lastSentKbps_ = 0;
};

} // namespace koravent::media
