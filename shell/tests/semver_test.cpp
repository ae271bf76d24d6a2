/*
 * Checks SemVer's parsing, printing and ordering, and the configuration compiled into the
 * program's context. The ordering tests rest on one ascending list: a version's place in it is the
 * expected answer for every comparison, so a new entry must go in at its right place. The same
 * list serves the build metadata and printing tests, so its texts must also print back exactly as
 * written. The context test stands apart and compares what create_context returns with the build's
 * macros and with fixed values.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/context.h"
#include "core/semver.h"

using vessa::SemVer;

namespace {

// Versions in ascending precedence as semantic versioning orders them: the numbers compare as
// numbers; a pre-release comes before its release; pre-release identifiers compare left to right,
// numeric ones as numbers and before alphanumeric ones, alphanumeric ones in ASCII order; and when
// every identifier so far is equal, the longer list comes last.
const std::vector<std::string> kAscending = {"0.0.0",
                                             "0.0.1",
                                             "0.1.9",
                                             "0.1.10",
                                             "0.2.0",
                                             "0.10.0",
                                             "1.0.0-0",
                                             "1.0.0-2",
                                             "1.0.0-11",
                                             "1.0.0-Beta",
                                             "1.0.0-alpha",
                                             "1.0.0-alpha.1",
                                             "1.0.0-alpha.beta",
                                             "1.0.0-beta",
                                             "1.0.0-beta.2",
                                             "1.0.0-beta.11",
                                             "1.0.0-rc.1",
                                             "1.0.0",
                                             "1.0.1-0a",
                                             "1.0.1-a-b",
                                             "1.0.1",
                                             "1.9.0",
                                             "1.10.0",
                                             "2.0.0",
                                             "18446744073709551615.0.0"};

// A text that does not parse fails the test but does not end it: the caller goes on with a default
// SemVer, since reading an empty result would be undefined.
SemVer parsed(const std::string& text) {
    auto v = SemVer::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(SemVer{});
}

// Reduces a comparison to -1, 0 or 1, so that the tests rely on the sign of compare and not on its
// size: 7 gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
int sign(int n) { return (n > 0) - (n < 0); }

}  // namespace

TEST(SemVer, OrdersByPrecedence) {
    // Every pair, both ways round: a total order that agrees with the list (so it is also
    // reflexive, antisymmetric and transitive).
    for (std::size_t i = 0; i < kAscending.size(); ++i)
        for (std::size_t j = 0; j < kAscending.size(); ++j)
            EXPECT_EQ(sign(parsed(kAscending[i]).compare(parsed(kAscending[j]))), (i > j) - (i < j))
                << kAscending[i] << " against " << kAscending[j];
}

TEST(SemVer, BuildMetadataTakesNoPartInPrecedence) {
    for (std::size_t i = 0; i < kAscending.size(); ++i) {
        const SemVer plain = parsed(kAscending[i]);
        // Each suffix goes onto pre-releases too, as in "1.0.0-rc.1+007". A build of digits with
        // leading zeros is valid, unlike such a pre-release identifier.
        for (const char* build : {"+build.5", "+007", "+z"}) {
            const SemVer built = parsed(kAscending[i] + build);
            EXPECT_EQ(built.compare(plain), 0) << kAscending[i] << build;
            // Equal to its plain form is not enough: the built version must also stay below the
            // next entry. The last entry has no next one.
            if (i + 1 < kAscending.size())
                EXPECT_LT(built.compare(parsed(kAscending[i + 1])), 0) << kAscending[i] << build;
        }
    }
}

TEST(SemVer, PrintsWhatItParses) {
    std::vector<std::string> texts = kAscending;
    for (const char* more : {"1.2.3-rc.1+build.5", "1.0.0+0001", "1.0.0-x-y.0+a-b.01", "0.0.0-0.0"})
        texts.emplace_back(more);
    for (const auto& text : texts) {
        const SemVer v = parsed(text);
        EXPECT_EQ(v.to_string(), text);
        const SemVer again = parsed(v.to_string());
        // The fields are compared one by one because compare ignores build metadata and would not
        // notice if it were lost.
        EXPECT_EQ(std::tie(again.major, again.minor, again.patch, again.pre, again.build),
                  std::tie(v.major, v.minor, v.patch, v.pre, v.build))
            << text;
    }
}

// The last text is 2^64, one more than a 64-bit number holds; the list above ends with 2^64 - 1,
// which must still parse. Likewise "1.2.3-01" fails for its leading zero, while "1.0.1-0a" is
// accepted because the letter makes the identifier alphanumeric.
TEST(SemVer, RejectsWhatIsNotAVersion) {
    for (const char* bad : {"",
                            "1",
                            "1.2",
                            "1.2.3.4",
                            "01.2.3",
                            "1.02.3",
                            "1.2.03",
                            "1.2.x",
                            "v1.2.3",
                            "-1.2.3",
                            "1..3",
                            " 1.2.3",
                            "1.2.3 ",
                            "1.2.3-",
                            "1.2.3-01",
                            "1.2.3-alpha.01",
                            "1.2.3-a..b",
                            "1.2.3-a_b",
                            "1.2.3+",
                            "1.2.3+a..b",
                            "1.2.3+a+b",
                            "+1.2.3",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(Context, IdentityAndPackage) {
    const auto c = vessa::create_context();
    // The identity the build read from its configuration, compiled in unchanged.
    EXPECT_EQ(c.config.product_name, PARLANDO_PRODUCT_NAME);
    EXPECT_EQ(c.config.version, PARLANDO_VERSION);
    EXPECT_EQ(c.config.identifier, PARLANDO_IDENTIFIER);
    // The package holds a parsed version and the configuration a text; printing the first must
    // give back the second exactly.
    EXPECT_EQ(c.package.version.to_string(), c.config.version);
    EXPECT_EQ(c.package.package_name, PARLANDO_PACKAGE_NAME);
    EXPECT_EQ(c.package.description, "A Vessa App");
    EXPECT_EQ(c.config.build.frontend_dist, "../dist");
    EXPECT_EQ(c.config.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    // An ASSERT, because the next line indexes the first window and must not run on an empty list.
    ASSERT_EQ(c.config.windows.size(), 1u);
    const auto& main = c.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Parlando");
    EXPECT_EQ(main.width, 600);
    EXPECT_EQ(main.height, 800);
    EXPECT_TRUE(main.center && main.resizable && main.decorations && main.visible && main.focus);
    EXPECT_EQ(c.default_window_icon.width, 16u);
    // At four bytes a pixel, 1024 bytes are 256 pixels, so a width of 16 means 16 rows.
    EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);

    // Only the updater has settings, with its address template still unfilled.
    ASSERT_EQ(c.config.plugins.size(), 1u);
    const auto& updater = c.config.plugins.at("updater");
    const std::string endpoint = updater.at("endpoints").at(0);
    // Only the end of the address is compared, so the host can change without breaking this test;
    // the placeholders must arrive unfilled.
    EXPECT_TRUE(endpoint.ends_with("/parlando/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));
    std::vector<std::string> keys;
    for (auto& [k, v] : updater.items()) keys.push_back(k);
    // Three keys were looked up by name above, so a count of three means that there is no other
    // setting.
    EXPECT_EQ(keys.size(), 3u);
}
