#include "crash/client_options.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using crash::testing::EnvGuard;

struct ClearedProxies {
    EnvGuard http_upper{"HTTP_PROXY", std::nullopt};
    EnvGuard http_lower{"http_proxy", std::nullopt};
    EnvGuard https_upper{"HTTPS_PROXY", std::nullopt};
    EnvGuard https_lower{"https_proxy", std::nullopt};
};

TEST(Options, DefaultsAreTheOnesTheProgramReliesOn) {
    const crash::ClientOptions options;
    EXPECT_EQ(options.sample_rate, 1.0);
    EXPECT_EQ(options.traces_sample_rate, 0.0);
    EXPECT_EQ(options.max_breadcrumbs, 100u);
    EXPECT_TRUE(options.auto_session_tracking);
    EXPECT_EQ(options.session_mode, crash::SessionMode::application);
    EXPECT_EQ(options.shutdown_timeout, std::chrono::seconds(2));
    EXPECT_FALSE(options.debug);
}

TEST(Options, EnvironmentIsProductionWithoutTheVariable) {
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
    const EnvGuard environment("SENTRY_ENVIRONMENT", "staging");
    crash::ClientOptions options;
    options.environment = "qa";
    EXPECT_EQ(crash::resolve_options(options).environment, "qa");
}

TEST(Options, ProxiesPreferUpperCaseThenLowerCase) {
    const ClearedProxies cleared;
    {
        const EnvGuard upper("HTTP_PROXY", "http://upper:3128");
        const EnvGuard lower("http_proxy", "http://lower:3128");
        const auto resolved = crash::resolve_options({});
        EXPECT_EQ(resolved.http_proxy, "http://upper:3128");
        // No HTTPS proxy of its own: the HTTP proxy serves.
        EXPECT_EQ(resolved.https_proxy, "http://upper:3128");
    }
    {
        const EnvGuard lower("http_proxy", "http://lower:3128");
        const EnvGuard https_lower("https_proxy", "http://secure-lower:3128");
        const auto resolved = crash::resolve_options({});
        EXPECT_EQ(resolved.http_proxy, "http://lower:3128");
        EXPECT_EQ(resolved.https_proxy, "http://secure-lower:3128");
    }
    {
        const EnvGuard https_upper("HTTPS_PROXY", "http://secure-upper:3128");
        const EnvGuard https_lower("https_proxy", "http://secure-lower:3128");
        const auto resolved = crash::resolve_options({});
        EXPECT_FALSE(resolved.http_proxy.has_value());
        EXPECT_EQ(resolved.https_proxy, "http://secure-upper:3128");
    }
    {
        const auto resolved = crash::resolve_options({});
        EXPECT_FALSE(resolved.http_proxy.has_value());
        EXPECT_FALSE(resolved.https_proxy.has_value());
    }
}

TEST(Options, NoProxyListIsPickedUp) {
    const EnvGuard upper("NO_PROXY", "127.0.0.1,.internal");
    EXPECT_EQ(crash::resolve_options({}).no_proxy, "127.0.0.1,.internal");
}

TEST(Options, DatabaseFolderFollowsTheCacheFolder) {
    {
        const EnvGuard cache("XDG_CACHE_HOME", "/var/tmp/cache-home");
        EXPECT_EQ(crash::default_database_path(),
                  std::filesystem::path("/var/tmp/cache-home/com.tavelle.parlando/crash-reports"));
    }
    {
        const EnvGuard cache("XDG_CACHE_HOME", std::nullopt);
        const EnvGuard home("HOME", "/home/presenter");
        EXPECT_EQ(crash::default_database_path(),
                  std::filesystem::path("/home/presenter/.cache/com.tavelle.parlando/crash-reports"));
        crash::ClientOptions options;
        options.database_path = "/elsewhere";
        EXPECT_EQ(crash::resolve_options(options).database_path, std::filesystem::path("/elsewhere"));
    }
}

}  // namespace
