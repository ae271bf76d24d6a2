/*
 * Checks how client options get their final values from defaults, from what the program sets and
 * from environment variables. Cases about the environment first set or unset variables through
 * EnvGuard, then call resolve_options or default_database_path while the guards are still alive,
 * since a guard puts the old value back when it goes. The proxy rule is a table in which each row
 * becomes a test of its own. The environment belongs to the whole process, so these cases must not
 * run side by side in threads.
 */
#include "crash/client_options.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using crash::testing::EnvGuard;

// Every variable of the proxy rule, unset unless a case sets it.
constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

// Reads a plain ClientOptions without resolve_options, so the environment plays no part and no
// guard is needed.
TEST(Options, DefaultsAreTheOnesTheProgramReliesOn) {
    const crash::ClientOptions options;
    EXPECT_EQ(options.sample_rate, 1.0);
    EXPECT_EQ(options.traces_sample_rate, 0.0);
    EXPECT_EQ(options.max_breadcrumbs, 100u);
    EXPECT_TRUE(options.auto_session_tracking);
    EXPECT_EQ(options.session_mode, crash::SessionMode::Application);
    EXPECT_EQ(options.shutdown_timeout, std::chrono::seconds(2));
    EXPECT_FALSE(options.debug);
}

TEST(Options, EnvironmentIsProductionWithoutTheVariable) {
    // An empty optional unsets the variable, so a value on the machine that runs the tests cannot
    // change the result.
    const EnvGuard environment("SENTRY_ENVIRONMENT", std::nullopt);
    EXPECT_EQ(crash::resolve_options({}).environment, "production");
}

TEST(Options, EnvironmentComesFromTheVariable) {
    const EnvGuard environment("SENTRY_ENVIRONMENT", "staging");
    EXPECT_EQ(crash::resolve_options({}).environment, "staging");
}

// A variable that is set is used even when it is empty; only an unset one gives "production".
TEST(Options, EmptyEnvironmentVariableIsStillSet) {
    const EnvGuard environment("SENTRY_ENVIRONMENT", "");
    EXPECT_EQ(crash::resolve_options({}).environment, "");
}

TEST(Options, ExplicitEnvironmentWins) {
    // The variable holds a different value from the option, so the result shows which of the two
    // was used.
    const EnvGuard environment("SENTRY_ENVIRONMENT", "staging");
    crash::ClientOptions options;
    options.environment = "qa";
    EXPECT_EQ(crash::resolve_options(options).environment, "qa");
}

// One row of the proxy table: the variables to set, what the program sets itself, and the outcome.
// In the two program fields an empty optional leaves the choice to the environment, while an empty
// string means no proxy at all. In the expected fields an empty optional means none.
struct ProxyCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> http_proxy;  // set by the program; "" for none
    std::optional<std::string> https_proxy;
    std::optional<std::string> expected_http;
    std::optional<std::string> expected_https;
    std::optional<std::string> expected_no_proxy;
};

// Upper case goes before lower case, and a scheme's own variable before ALL_PROXY. The fallback
// from https to http runs one way: HTTPS_PROXY alone leaves http without a proxy. Empty variables
// are passed over, so an empty HTTP_PROXY gives way to http_proxy. The NO_PROXY lists are not
// merged; the upper-case one is taken whole. In the last row the program's "" for https beats
// HTTPS_PROXY and does not fall back to the http proxy either.
const ProxyCase kProxyCases[] = {
    {"upper_case_before_lower_case_and_https_falls_back_to_http",
     {{"HTTP_PROXY", "http://upper:3128"}, {"http_proxy", "http://lower:3128"}},
     std::nullopt,
     std::nullopt,
     "http://upper:3128",
     "http://upper:3128",
     std::nullopt},
    {"lower_case_alone",
     {{"http_proxy", "http://lower:3128"}, {"https_proxy", "http://secure-lower:3128"}},
     std::nullopt,
     std::nullopt,
     "http://lower:3128",
     "http://secure-lower:3128",
     std::nullopt},
    {"https_only",
     {{"HTTPS_PROXY", "http://secure-upper:3128"}, {"https_proxy", "http://secure-lower:3128"}},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "http://secure-upper:3128",
     std::nullopt},
    {"all_proxy_serves_both",
     {{"ALL_PROXY", "socks5://all:1080"}},
     std::nullopt,
     std::nullopt,
     "socks5://all:1080",
     "socks5://all:1080",
     std::nullopt},
    {"scheme_variables_before_all_proxy",
     {{"all_proxy", "socks5://all:1080"}, {"HTTPS_PROXY", "http://secure:3128"}},
     std::nullopt,
     std::nullopt,
     "socks5://all:1080",
     "http://secure:3128",
     std::nullopt},
    {"empty_variables_are_unset",
     {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:3128"}, {"HTTPS_PROXY", ""}},
     std::nullopt,
     std::nullopt,
     "http://lower:3128",
     "http://lower:3128",
     std::nullopt},
    {"no_proxy_list",
     {{"NO_PROXY", "127.0.0.1,.internal"}, {"no_proxy", "other"}},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "127.0.0.1,.internal"},
    {"nothing_set", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"the_program_decides_over_the_environment",
     {{"HTTP_PROXY", "http://upper:3128"}, {"HTTPS_PROXY", "http://secure:3128"}},
     "http://chosen:3128",
     "",
     "http://chosen:3128",
     std::nullopt,
     std::nullopt},
};

class Proxies : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(Proxies, FollowTheProgramsProxyRule) {
    const ProxyCase& c = GetParam();
    // A guard's destructor restores its variable, so the guards sit on the heap, where growth of
    // the vector does not touch them, and last until the test ends.
    std::vector<std::unique_ptr<EnvGuard>> guards;
    // Goes over all the proxy variables, not just those of the row: the ones that the row leaves
    // out are unset, so the machine's own proxy settings cannot leak in.
    for (const char* name : kProxyVariables) {
        auto set = c.environment.find(name);
        guards.push_back(std::make_unique<EnvGuard>(
            name, set == c.environment.end() ? std::nullopt : std::optional<std::string>(set->second)));
    }
    crash::ClientOptions options;
    options.http_proxy = c.http_proxy;
    options.https_proxy = c.https_proxy;
    const auto resolved = crash::resolve_options(options);
    EXPECT_EQ(resolved.http_proxy, c.expected_http);
    EXPECT_EQ(resolved.https_proxy, c.expected_https);
    EXPECT_EQ(resolved.no_proxy, c.expected_no_proxy);
}

// The row's name becomes part of the test's name, so it must be unique and made up of letters,
// digits and underscores only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Options, Proxies, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Options, DatabaseFolderFollowsTheCacheFolder) {
    {
        // The inner block ends this guard before the next case sets the same variable.
        const EnvGuard cache("XDG_CACHE_HOME", "/var/tmp/cache-home");
        EXPECT_EQ(crash::default_database_path(),
                  std::filesystem::path("/var/tmp/cache-home/com.tavelle.parlando/crash-reports"));
    }
    {
        // Without XDG_CACHE_HOME the path is built from HOME with .cache added, so both variables
        // have to be fixed here.
        const EnvGuard cache("XDG_CACHE_HOME", std::nullopt);
        const EnvGuard home("HOME", "/home/presenter");
        EXPECT_EQ(crash::default_database_path(),
                  std::filesystem::path("/home/presenter/.cache/com.tavelle.parlando/crash-reports"));
        crash::ClientOptions options;
        // A path set by the program is used as it stands; no application folder is added to it.
        options.database_path = "/elsewhere";
        EXPECT_EQ(crash::resolve_options(options).database_path, std::filesystem::path("/elsewhere"));
    }
}

}  // namespace
