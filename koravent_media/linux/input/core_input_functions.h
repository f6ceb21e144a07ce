// The core library functions the injector calls, resolved once when it is created. Only pollInput is
// required; a missing optional one switches off just what uses it. Tests pass functions of their own.
#pragma once

#include "koravent_ffi.h"

namespace koravent::media {

struct CoreInputFunctions {
    int32_t (*pollInput)(void* handle, InputEvent* event) = nullptr;
    char* (*takeInputText)(void* handle) = nullptr;
    void (*stringFree)(char* text) = nullptr;
    int32_t (*peekSelectedMonitor)(void* handle, uint32_t* index) = nullptr;
    int32_t (*pollRemoteCommand)(void* handle) = nullptr;

    // From the core library (ResolveCoreSymbol).
    static CoreInputFunctions resolve();
};

} // namespace koravent::media
