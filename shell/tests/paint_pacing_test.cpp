/*
 * Feeds made-up times to a PaintPacing and checks the wait it asks for before the next repaint, so
 * that nothing depends on a real clock.
 */
#include "core/paint_pacing.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

using std::chrono::milliseconds;
using Clock = PaintPacing::Clock;

TEST(PaintPacing, RepaintsAtOnceUntilPaintingTakesMoreThanAThirdOfTheTime) {
    struct Case {
        const char* name;
        int paint_ms;  // length of the one repaint so far, ending at 100 ms
        int asked_ms;  // when the next repaint is asked for
        int wait_ms;
    };
    // The rest after a repaint is twice its length, counted from its end and at most 500 ms: 30 ms
    // of painting that ends at 100 rests until 160, so asking at 110 waits 50.
    const Case cases[] = {
        {"cheap repaint, next frame", 2, 116, 0},
        {"cheap repaint, asked at once", 2, 100, 4},
        {"repaint waiting on a busy display", 30, 110, 50},
        {"display answered after the rest", 30, 160, 0},
        {"display stopped answering: the rest is bounded", 5000, 100, 500},
    };
    for (const auto& c : cases) {
        PaintPacing pacing;
        const Clock::time_point zero{};
        EXPECT_EQ(pacing.wait_before_paint(zero), Clock::duration::zero()) << c.name;
        pacing.painted(zero + milliseconds(100 - c.paint_ms), zero + milliseconds(100));
        EXPECT_EQ(pacing.wait_before_paint(zero + milliseconds(c.asked_ms)), milliseconds(c.wait_ms)) << c.name;
    }
}

TEST(PaintPacing, AQuickRepaintAfterASlowOneKeepsTheSlowOnesRest) {
    PaintPacing pacing;
    const Clock::time_point zero{};
    pacing.painted(zero, zero + milliseconds(40));  // rest until 120 ms
    // Alone, this 1 ms repaint would rest only until 43 ms; the later end, 120, must win, which
    // leaves 20 ms at 100.
    pacing.painted(zero + milliseconds(40), zero + milliseconds(41));
    EXPECT_EQ(pacing.wait_before_paint(zero + milliseconds(100)), milliseconds(20));
}

}  // namespace
}  // namespace vessa
