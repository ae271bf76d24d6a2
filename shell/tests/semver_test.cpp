#include <gtest/gtest.h>

#include "core/context.h"
#include "core/semver.h"

using vessa::SemVer;

TEST(SemVer, ParsesAndRejects) {
    auto v = SemVer::parse("0.1.17");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 1u);
    EXPECT_EQ(v->patch, 17u);
    EXPECT_TRUE(v->pre.empty());
    EXPECT_EQ(SemVer::parse("1.2.3-rc.1+build.5")->to_string(), "1.2.3-rc.1+build.5");
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", "1..3", " 1.2.3"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(SemVer, Ordering) {
    auto cmp = [](const char* a, const char* b) { return SemVer::parse(a)->compare(*SemVer::parse(b)); };
    EXPECT_LT(cmp("0.1.17", "0.1.18"), 0);
    EXPECT_GT(cmp("0.2.0", "0.1.99"), 0);
    EXPECT_EQ(cmp("1.0.0+a", "1.0.0+b"), 0);
    EXPECT_LT(cmp("1.0.0-alpha", "1.0.0"), 0);
    EXPECT_LT(cmp("1.0.0-alpha", "1.0.0-alpha.1"), 0);
    EXPECT_LT(cmp("1.0.0-alpha.1", "1.0.0-alpha.beta"), 0);
    EXPECT_LT(cmp("1.0.0-2", "1.0.0-11"), 0);
}

TEST(Context, IdentityAndPackage) {
    const auto c = vessa::create_context();
    EXPECT_EQ(c.config.product_name, "Parlando");
    EXPECT_EQ(c.config.version, "0.1.17");
    EXPECT_EQ(c.config.identifier, "com.tavelle.parlando");
    EXPECT_EQ(c.package.version.to_string(), "0.1.17");
    EXPECT_EQ(c.package.package_name, "orvale");
    EXPECT_EQ(c.package.description, "A Vessa App");
    EXPECT_EQ(c.config.build.frontend_dist, "../dist");
    EXPECT_EQ(c.config.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    ASSERT_EQ(c.config.windows.size(), 1u);
    const auto& main = c.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Parlando");
    EXPECT_EQ(main.width, 600);
    EXPECT_EQ(main.height, 800);
    EXPECT_TRUE(main.center && main.resizable && main.decorations && main.visible && main.focus);
    EXPECT_EQ(c.default_window_icon.width, 16u);
    EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);

    // Only the updater has settings, with its address template still unfilled.
    ASSERT_EQ(c.config.plugins.size(), 1u);
    const auto& updater = c.config.plugins.at("updater");
    const std::string endpoint = updater.at("endpoints").at(0);
    EXPECT_TRUE(endpoint.ends_with("/parlando/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));
    std::vector<std::string> keys;
    for (auto& [k, v] : updater.items()) keys.push_back(k);
    EXPECT_EQ(keys.size(), 3u);
}
