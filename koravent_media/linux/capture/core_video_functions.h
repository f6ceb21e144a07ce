// The core functions the host capturer calls, resolved once when the capturer is created. Only
// pushFrame is required; every other one may be missing and then switches off what uses it.
#pragma once

#include <cstdint>

namespace koravent::media {

struct CoreVideoFunctions {
    int32_t (*pushFrame)(void* handle, const uint8_t* data, uint64_t length, bool keyframe) = nullptr;
    int32_t (*peekViewerCaps)(void* handle, uint32_t* maxDimension, uint32_t* maxBitrate) = nullptr;
    int32_t (*peekSelectedMonitor)(void* handle, uint32_t* index) = nullptr;
    int32_t (*sendMonitorList)(void* handle, uint32_t monitorCount) = nullptr;
    int32_t (*status)(void* handle) = nullptr;
    int32_t (*peekReceiverRate)(void* handle) = nullptr;
    int32_t (*takeKeyframeRequest)(void* handle) = nullptr;

    // Looks every function up in the core library.
    static CoreVideoFunctions resolve();
};

} // namespace koravent::media
