#include "core/paint_pacing.h"

#include <algorithm>

namespace vessa {
namespace {

// Each repaint is followed by twice its own length without one: painting keeps at most a third.
constexpr int kRestPerPaint = 2;
// A repaint stuck behind a display server that stopped answering never holds the others for longer.
constexpr PaintPacing::Clock::duration kLongestRest = std::chrono::milliseconds(500);

}  // namespace

PaintPacing::Clock::duration PaintPacing::wait_before_paint(Clock::time_point now) const {
    return std::max(Clock::duration::zero(), m_next_allowed - now);
}

void PaintPacing::painted(Clock::time_point start, Clock::time_point end) {
    const auto rest = std::min(kLongestRest, (end - start) * kRestPerPaint);
    m_next_allowed = std::max(m_next_allowed, end + rest);
}

}  // namespace vessa
