#pragma once
// When the windows may repaint: often enough to show every change, never so often that painting
// takes the GUI thread from the engine.
#include <chrono>

namespace vessa {

/// Spaces the repaints of all the program's windows together so that painting, the waits on the
/// display server included, takes at most a third of the GUI thread's time. That thread is also the
/// engine's UI thread, which every page request passes: when the display cannot keep up with many
/// animating translucent windows, the windows show fewer frames and the pages' requests still run.
/// While painting is cheap nothing waits.
class PaintPacing {
public:
    using Clock = std::chrono::steady_clock;

    /// How long from `now` until the next repaint may start (zero: at once).
    Clock::duration wait_before_paint(Clock::time_point now) const;
    /// Notes a repaint that ran from `start` to `end`.
    void painted(Clock::time_point start, Clock::time_point end);

private:
    Clock::time_point m_next_allowed{};
};

}  // namespace vessa
