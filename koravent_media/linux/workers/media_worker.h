// What every host/viewer worker offers the plugin object: start its threads, stop them. stop() joins
// every thread before it returns (no thread of a stopped worker touches the transport handle again);
// a second stop is harmless; the destructor stops. Called on the UI thread only.
#pragma once

namespace koravent::media {

class MediaWorker {
public:
    virtual ~MediaWorker() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace koravent::media
