#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/event_bus.h"
#include "bridge/window_scope.h"
#include "core/context.h"
#include "core/navigation.h"

namespace vessa {
namespace {

struct Delivered {
    std::string owner;
    std::uint64_t handler;
    nlohmann::json message;
    bool operator==(const Delivered&) const = default;
};

std::vector<Delivered> publish(EventBus& bus, std::string_view event, const EventTarget& target,
                               const nlohmann::json& payload, std::string_view sender = "main") {
    std::vector<Delivered> out;
    bus.set_deliver([&](const std::string& owner, std::uint64_t handler, const std::string& message) {
        out.push_back({owner, handler, nlohmann::json::parse(message)});
    });
    bus.publish(event, target, sender, payload.dump());
    bus.set_deliver(nullptr);
    return out;
}

TEST(EventBus, DeliversByNameAndTarget) {
    EventBus bus;
    const auto any = bus.listen("main", "kelvara:x", EventTarget::any(), 10);
    const auto own = bus.listen("overlay:a", "kelvara:x", EventTarget::window("overlay:a"), 20);
    bus.listen("overlay:b", "kelvara:y", EventTarget::any(), 30);

    // To every window: every listener of the name.
    EXPECT_EQ(
        publish(bus, "kelvara:x", EventTarget::any(), {{"n", 1}}),
        (std::vector<Delivered>{
            {"main", 10, {{"event", "kelvara:x"}, {"sender", "main"}, {"id", any}, {"payload", {{"n", 1}}}}},
            {"overlay:a", 20, {{"event", "kelvara:x"}, {"sender", "main"}, {"id", own}, {"payload", {{"n", 1}}}}}}));
    // To one window: its listeners and those of every window.
    EXPECT_EQ(publish(bus, "kelvara:x", EventTarget::window("overlay:b"), nullptr).size(), 1u);
    EXPECT_EQ(publish(bus, "kelvara:x", EventTarget::window("overlay:a"), nullptr).size(), 2u);
    EXPECT_TRUE(publish(bus, "kelvara:z", EventTarget::any(), nullptr).empty());
    EXPECT_TRUE(publish(bus, "KELVARA:x", EventTarget::any(), nullptr).empty());
}

// Each delivery names the window that raised the event, whatever the payload says of itself.
TEST(EventBus, NamesTheSendingWindow) {
    EventBus bus;
    bus.listen("overlay:translation-ko", "kelvara:websocket-message", EventTarget::any(), 7);
    for (const char* sender : {"main", "overlay:transcription", "", "a \"quoted\" label"}) {
        const nlohmann::json payload = {{"sender", "main"}, {"text", "FORGED"}};
        const auto delivered = publish(bus, "kelvara:websocket-message", EventTarget::any(), payload, sender);
        ASSERT_EQ(delivered.size(), 1u) << sender;
        EXPECT_EQ(delivered[0].message.at("sender"), sender);
        EXPECT_EQ(delivered[0].message.at("payload"), payload);
    }
}

TEST(EventBus, CloseRequestListenersAndOwners) {
    EventBus bus;
    const auto id = bus.listen("main", "vessa://close-requested", EventTarget::window("qr-code-window"), 1);
    EXPECT_TRUE(bus.has_listener("vessa://close-requested", "qr-code-window"));
    EXPECT_FALSE(bus.has_listener("vessa://close-requested", "main"));
    // Only the owner removes its listener.
    EXPECT_FALSE(bus.unlisten("qr-code-window", "vessa://close-requested", id));
    EXPECT_FALSE(bus.unlisten("main", "vessa://focus", id));
    // A page that is gone takes its listeners along.
    bus.listen("main", "kelvara:x", EventTarget::any(), 2);
    bus.listen("overlay:a", "kelvara:x", EventTarget::any(), 3);
    bus.drop_owner("main");
    EXPECT_FALSE(bus.has_listener("vessa://close-requested", "qr-code-window"));
    EXPECT_EQ(bus.size(), 1u);
    EXPECT_TRUE(bus.unlisten("overlay:a", "kelvara:x", 3));
    EXPECT_EQ(bus.size(), 0u);
}

TEST(EventBus, ReadsTargetsAndNames) {
    using nlohmann::json;
    EXPECT_FALSE(EventTarget::from_json({{"kind", "Any"}}).value().label);
    EXPECT_EQ(*EventTarget::from_json({{"kind", "WebviewWindow"}, {"label", "main"}}).value().label, "main");
    for (const json& bad : {json("main"), json({{"kind", "WebviewWindow"}}), json({{"kind", 1}}),
                            json({{"kind", "Other"}}), json(nullptr)})
        EXPECT_FALSE(EventTarget::from_json(bad)) << bad.dump();
    EXPECT_TRUE(valid_event_name("vessa://close-requested"));
    EXPECT_TRUE(valid_event_name("kelvara:overlay_ready-2"));
    for (const char* bad : {"", "a b", "a.b", "ü", "a\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(PageOrigin, OnlyTheProgramsOwnPagesAreLocal) {
    for (const char* url : {"vessa://localhost", "vessa://localhost/", "vessa://localhost/overlay.html?overlay-type=x",
                            "vessa://localhost#a"})
        EXPECT_EQ(page_origin(url), PageOrigin::Local) << url;
    for (const char* url :
         {"", "about:blank", "http://localhost/", "vessa://localhost.example/", "vessa://localhost:80/",
          "vessa://localhost@evil/", "vessa://other/", "VESSA://localhost/", "data:text/html,x"})
        EXPECT_EQ(page_origin(url), PageOrigin::Remote) << url;
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

// Who may act on other windows comes from the grants: the window that may destroy windows.
const WindowScope& scope() {
    static const AccessAuthority access = create_context().access;
    static const WindowScope s(access);
    return s;
}

TEST(WindowScope, OnlyTheWindowGrantedDestroyActsOnOthers) {
    EXPECT_TRUE(scope().acts_on_any_window("main"));
    for (const char* label :
         {"overlay:transcription", "overlay:translation-ko", "qrcode", "qr-code-window", "Main", "mainx"})
        EXPECT_FALSE(scope().acts_on_any_window(label)) << label;

    struct Case {
        const char* caller;
        const char* target;
        bool allowed;
    };
    for (const Case& c :
         {Case{"main", "overlay:transcription", true}, Case{"main", "qr-code-window", true},
          Case{"overlay:transcription", "overlay:transcription", true}, Case{"overlay:transcription", "main", false},
          Case{"overlay:transcription", "overlay:translation-ko", false}, Case{"qrcode", "main", false}}) {
        const auto checked = scope().check_target(c.caller, c.target);
        EXPECT_EQ(bool(checked), c.allowed) << c.caller << " -> " << c.target;
        if (!checked) EXPECT_NE(checked.error().message.find("may act only on itself"), std::string::npos);
        EXPECT_EQ(bool(scope().check_listen(c.caller, EventTarget::window(c.target))), c.allowed)
            << c.caller << " listens to " << c.target;
        EXPECT_TRUE(scope().check_listen(c.caller, EventTarget::any()));
    }
}

// An overlay's listeners for every window do not hear what is meant for the main window, and its
// listener for close requests holds back no other window's close.
TEST(WindowScope, OverlaysHearAndHoldOnlyTheirOwnWindowsEvents) {
    EventBus bus;
    bus.set_hears_other_windows([](std::string_view owner) { return scope().acts_on_any_window(owner); });
    bus.listen("overlay:transcription", "vessa://close-requested", EventTarget::any(), 1);
    bus.listen("overlay:transcription", "kelvara:secret", EventTarget::any(), 2);
    bus.listen("main", "kelvara:secret", EventTarget::any(), 3);

    EXPECT_FALSE(bus.has_listener("vessa://close-requested", "main"));
    EXPECT_TRUE(bus.has_listener("vessa://close-requested", "overlay:transcription"));
    EXPECT_TRUE(publish(bus, "vessa://close-requested", EventTarget::window("main"), nullptr).empty());
    const auto to_main = publish(bus, "kelvara:secret", EventTarget::window("main"), 1);
    ASSERT_EQ(to_main.size(), 1u);
    EXPECT_EQ(to_main[0].owner, "main");
    // Sent to every window, or to the overlay itself: heard.
    EXPECT_EQ(publish(bus, "kelvara:secret", EventTarget::any(), 1).size(), 2u);
    EXPECT_EQ(publish(bus, "kelvara:secret", EventTarget::window("overlay:transcription"), 1).size(), 2u);

    // The main window holds back an overlay's close (it destroys overlays itself).
    bus.listen("main", "vessa://close-requested", EventTarget::window("overlay:translation-ko"), 4);
    EXPECT_TRUE(bus.has_listener("vessa://close-requested", "overlay:translation-ko"));
}

}  // namespace
}  // namespace vessa
