// Turns the viewer's wheel deltas into whole X wheel clicks. One unit on the wire is one line; a
// notch is 120 wheel units and scrolls kLinesPerNotch lines, so one X click (buttons 4-7) is 120
// units; partial movement is kept until it adds up to a click. Not thread-safe (input thread only).
#pragma once

namespace koravent::media {

struct WheelClicks {
    int vertical = 0;   // > 0 away from the user (button 4), < 0 towards (button 5)
    int horizontal = 0; // > 0 right (button 7), < 0 left (button 6)
};

class WheelAccumulator {
public:
    static constexpr double kLinesPerNotch = 3.0;
    static constexpr double kUnitsPerNotch = 120.0;
    // A hostile viewer could ask for billions of clicks; more than this per event is dropped.
    static constexpr int kMaxClicksPerEvent = 100;

    // x: + towards the left; y: + away from the user.
    WheelClicks add(double x, double y);

    double verticalRemainder() const { return verticalUnits_; }
    double horizontalRemainder() const { return horizontalUnits_; }

private:
    double verticalUnits_ = 0.0;
    double horizontalUnits_ = 0.0;
};

} // namespace koravent::media
