/*
 * Checks which page loads a window permits, by replaying sequences of requests against one
 * NavigationRule. The rule has memory: the first top-frame request may load the start address, and
 * afterwards the top frame may only move between the shell's own pages. Requests from inner frames
 * pass and leave that memory untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/navigation.h"

namespace vessa {
namespace {

// current is given by hand in each step, so a refused step does not affect the page the next one
// starts from.
struct Step {
    std::string current;
    std::string target;
    bool main_frame;
    bool allowed;
};

struct NavigationCase {
    const char* name;
    std::string start;
    std::vector<Step> steps;  // in order, against one window's rule
};

// Both strings must be defined before kCases, which copies them during start-up; objects in one
// source file are initialized in order of definition.
const std::string kOwn = "vessa://localhost/index.html";
const std::string kRemote = "http://127.0.0.1:4000/";

// Own means exactly the scheme "vessa" and the host "localhost", with no port or user. A refused
// first top-frame request still uses up the start: after kRemote is turned down, even kOwn is
// refused from about:blank.
const NavigationCase kCases[] = {
    {"own_start_then_own_pages",
     kOwn,
     {{"about:blank", kOwn, true, true},
      {kOwn, "vessa://localhost/qr.html", true, true},
      {"vessa://localhost/qr.html", "vessa://localhost/index.html?x=1#top", true, true},
      {kOwn, "vessa://localhost", true, true}}},
    {"own_page_never_leaves",
     kOwn,
     {{"about:blank", kOwn, true, true},
      {kOwn, kRemote, true, false},
      {kOwn, "https://example.com/", true, false},
      {kOwn, "javascript:alert(1)", true, false},
      {kOwn, "data:text/html,<p>x</p>", true, false},
      {kOwn, "file:///etc/passwd", true, false}}},
    {"look_alike_hosts_are_not_own",
     kOwn,
     {{"about:blank", kOwn, true, true},
      {kOwn, "vessa://localhost.example.com/", true, false},
      {kOwn, "vessa://localhost:8080/", true, false},
      {kOwn, "vessa://user@localhost/", true, false},
      {kOwn, "VESSA://localhost/", true, false}}},
    {"remote_start_loads_once_then_stays",
     kRemote,
     {{"about:blank", kRemote, true, true},
      {kRemote, kRemote, true, false},
      {kRemote, kOwn, true, false},
      {kRemote, "http://127.0.0.1:4000/other", true, false}}},
    {"first_request_elsewhere_than_the_start_follows_the_rule",
     kOwn,
     {{"about:blank", kRemote, true, false}, {"about:blank", kOwn, true, false}}},
    {"frames_go_anywhere",
     kOwn,
     {{"about:blank", kOwn, true, true}, {kOwn, kRemote, false, true}, {kOwn, "https://example.com/", false, true}}},
    {"a_frame_first_does_not_use_up_the_start",
     kRemote,
     {{"about:blank", "https://example.com/frame", false, true}, {"about:blank", kRemote, true, true}}},
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, FollowsTheRule) {
    // One rule serves all steps of a case, since the outcome of a step can depend on those before
    // it.
    NavigationRule rule(GetParam().start);
    for (const Step& step : GetParam().steps)
        EXPECT_EQ(rule.allows(step.current, step.target, step.main_frame), step.allowed)
            << step.current << " -> " << step.target << (step.main_frame ? " (top frame)" : " (frame)");
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Navigation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vessa
