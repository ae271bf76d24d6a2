/*
 * Checks how WindowOptions::from_json reads a JSON object: the values that left-out keys get, the
 * values that given keys set, and the refusal of input with a wrong type or range.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/window_options.h"

using nlohmann::json;
using vessa::WindowOptions;

TEST(WindowOptions, DefaultsForEveryKeyLeftOut) {
    auto o = WindowOptions::from_json(json::object({{"label", "qr-code-window"}})).value();
    EXPECT_EQ(o.label, "qr-code-window");
    EXPECT_EQ(o.title, "Vessa App");
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 600);
    EXPECT_EQ(o.url, "index.html");
    EXPECT_TRUE(o.resizable && o.decorations && o.visible && o.focus && o.shadow);
    // `x` is an optional, so false means that no position was given, not position 0.
    EXPECT_FALSE(o.transparent || o.always_on_top || o.center || o.x || o.parent);
}

TEST(WindowOptions, ReadsPageOptions) {
    auto o = WindowOptions::from_json(
                 json::parse(R"({"label":"overlay:transcription","url":"overlay.html?overlay-type=transcription",
        "width":500,"height":300,"alwaysOnTop":true,"decorations":false,"transparent":true,"maximizable":false,
        "shadow":false,"parent":null,"x":10,"y":20,"backgroundColor":[1,2,3]})"))
                 .value();
    EXPECT_TRUE(o.always_on_top);
    EXPECT_FALSE(o.decorations || o.maximizable || o.shadow);
    EXPECT_TRUE(o.transparent);
    EXPECT_EQ(*o.x, 10);
    EXPECT_FALSE(o.parent);
    // Only three colour parts were given; the fourth, the opacity, is filled in as 255.
    EXPECT_EQ((*o.background_color)[3], 255);
}

TEST(WindowOptions, RejectsBadInput) {
    // Bad values are refused and not adjusted: a colour part of 300 is not cut to 255, and a
    // colour of two parts is not padded.
    for (const char* bad :
         {R"([])", R"({"width":"wide"})", R"({"label":""})", R"({"label":5})", R"({"width":-1})", R"({"height":1e300})",
          R"({"width":32768})", R"({"backgroundColor":[1,2]})", R"({"backgroundColor":[1,2,3,300]})"}) {
        auto r = WindowOptions::from_json(json::parse(bad));
        EXPECT_FALSE(r) << bad;
    }
    EXPECT_EQ(WindowOptions::from_json(json::parse(R"({"alwaysOnTop":"yes"})")).error().message,
              "invalid type for window option `alwaysOnTop`");
}
