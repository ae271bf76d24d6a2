#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/admission.h"
#include "bridge/event_bus.h"

namespace vessa {
namespace {

struct Delivered {
    std::string owner;
    std::uint64_t handler;
    nlohmann::json message;
    bool operator==(const Delivered&) const = default;
};

std::vector<Delivered> publish(const EventBus& bus, std::string_view event, const EventTarget& target, const nlohmann::json& payload) {
    std::vector<Delivered> out;
    bus.publish(event, target, payload, [&](const std::string& owner, std::uint64_t handler, const std::string& message) {
        out.push_back({owner, handler, nlohmann::json::parse(message)});
    });
    return out;
}

TEST(EventBus, DeliversByNameAndTarget) {
    EventBus bus;
    const auto any = bus.listen("main", "kelvara:x", EventTarget::any(), 10);
    const auto own = bus.listen("overlay:a", "kelvara:x", EventTarget::window("overlay:a"), 20);
    bus.listen("overlay:b", "kelvara:y", EventTarget::any(), 30);

    // To every window: every listener of the name.
    EXPECT_EQ(publish(bus, "kelvara:x", EventTarget::any(), {{"n", 1}}),
              (std::vector<Delivered>{{"main", 10, {{"event", "kelvara:x"}, {"id", any}, {"payload", {{"n", 1}}}}},
                                      {"overlay:a", 20, {{"event", "kelvara:x"}, {"id", own}, {"payload", {{"n", 1}}}}}}));
    // To one window: its listeners and those of every window.
    EXPECT_EQ(publish(bus, "kelvara:x", EventTarget::window("overlay:b"), nullptr).size(), 1u);
    EXPECT_EQ(publish(bus, "kelvara:x", EventTarget::window("overlay:a"), nullptr).size(), 2u);
    EXPECT_TRUE(publish(bus, "kelvara:z", EventTarget::any(), nullptr).empty());
    EXPECT_TRUE(publish(bus, "KELVARA:x", EventTarget::any(), nullptr).empty());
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
    for (const json& bad : {json("main"), json({{"kind", "WebviewWindow"}}), json({{"kind", 1}}), json({{"kind", "Other"}}), json(nullptr)})
        EXPECT_FALSE(EventTarget::from_json(bad)) << bad.dump();
    EXPECT_TRUE(valid_event_name("vessa://close-requested"));
    EXPECT_TRUE(valid_event_name("kelvara:overlay_ready-2"));
    for (const char* bad : {"", "a b", "a.b", "ü", "a\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(PageOrigin, OnlyTheProgramsOwnPagesAreLocal) {
    for (const char* url : {"vessa://localhost", "vessa://localhost/", "vessa://localhost/overlay.html?overlay-type=x", "vessa://localhost#a"})
        EXPECT_EQ(page_origin(url), PageOrigin::Local) << url;
    for (const char* url : {"", "about:blank", "http://localhost/", "vessa://localhost.example/", "vessa://localhost:80/",
                            "vessa://localhost@evil/", "vessa://other/", "VESSA://localhost/", "data:text/html,x"})
        EXPECT_EQ(page_origin(url), PageOrigin::Remote) << url;
}

}  // namespace
}  // namespace vessa
