// Start-up paths, each in a real child process: exit codes, messages and crash-report delivery.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>
#include <vector>
#include <thread>
#include <unistd.h>

#include "child_process.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kProbe = PARLANDO_STARTUP_PROBE;
const std::string kIngest = std::string(PARLANDO_SOURCE_DIR) + "/stand-ins/crash-ingest.mjs";

int port_of(const Service& s) { return std::stoi(s.first_line().substr(s.first_line().rfind(' ') + 1)); }

std::string dsn_for(int port) {
    return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(port) + "/42";
}

// Private HOME and cache so crash records of one test never reach another.
std::map<std::string, std::string> scratch_env(const std::string& name) {
    std::string dir = ::testing::TempDir() + "startup-" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/runtime");
    std::filesystem::permissions(dir + "/runtime", std::filesystem::perms::owner_all);
    return {{"HOME", dir},
            {"XDG_CACHE_HOME", dir + "/cache"},
            {"XDG_DATA_HOME", dir + "/data"},
            {"XDG_RUNTIME_DIR", dir + "/runtime"},
            {"http_proxy", ""},
            {"https_proxy", ""},
            {"HTTP_PROXY", ""},
            {"HTTPS_PROXY", ""},
            {"ALL_PROXY", ""},
            {"all_proxy", ""}};
}

nlohmann::json envelopes(int port) { return nlohmann::json::parse(http_get(port, "/envelopes")); }

// All items of all received envelopes, as text, to look for what a report carries.
std::string all_items(int port) { return envelopes(port).dump(); }

// The payloads of the received items of one type ("event", "session").
std::vector<nlohmann::json> items_of_type(int port, std::string_view type) {
    std::vector<nlohmann::json> found;
    for (const auto& envelope : envelopes(port))
        for (const auto& item : envelope["items"])
            if (item["header"].value("type", "") == type) found.push_back(item["payload"]);
    return found;
}

}  // namespace

TEST(Startup, BadCrashReportingAddress) {
    auto r = run_child({kProbe, "bad-dsn"}, scratch_env("bad-dsn"));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err, "invalid value for DSN\n");
}

TEST(Startup, ThreadCannotBeCreated) {
    Service ingest({"node", kIngest, "--port", "0"});
    auto r = run_child({kProbe, "no-thread", dsn_for(port_of(ingest))}, scratch_env("no-thread"));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err.rfind("unable to create thread with 8MiB stack", 0), 0u) << r.err;
    // Closing the client on the way out delivered the crash report.
    EXPECT_NE(all_items(port_of(ingest)).find("unable to create thread with 8MiB stack"), std::string::npos);
}

// The message names the system's own reason for refusing the thread, whatever it is.
TEST(Startup, ThreadFailureNamesTheSystemsReason) {
    Service ingest({"node", kIngest, "--port", "0"});
    auto r = run_child({kProbe, "bad-stack", dsn_for(port_of(ingest))}, scratch_env("bad-stack"));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err, "unable to create thread with 8MiB stack: Invalid argument\n");
}

TEST(Startup, ContextPanicEndsAtOnce) {
    Service hanging({"node", kIngest, "--port", "0", "--hang"});
    auto r = run_child({kProbe, "context-panic", dsn_for(port_of(hanging))}, scratch_env("context-panic"));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.err.find("called `Result::unwrap()` on an `Err` value: injected"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("the generated Vessa `Context` panicked during creation\n")) << r.err;
    // Not waiting for a report that cannot be delivered: waiting would hold the exit for the crash
    // client's 2 s shutdown time-out after the last message. Counted from that message, so the
    // seconds a busy machine takes to start the child do not count.
    EXPECT_LT(r.after_last_output, 2000ms);
}

TEST(Startup, ShellFailureDeliversWithinTheTimeOut) {
    {
        Service ingest({"node", kIngest, "--port", "0"});
        auto env = scratch_env("shell-fail");
        env["SENTRY_ENVIRONMENT"] = "";
        auto r = run_child({kProbe, "shell-fail", dsn_for(port_of(ingest))}, env);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.err, "error while running vessa application: injected\n");
        const std::string items = all_items(port_of(ingest));
        EXPECT_NE(items.find("error while running vessa application"), std::string::npos);
        // Every report names the native package's release, not the product version.
        const auto events = items_of_type(port_of(ingest), "event");
        const auto sessions = items_of_type(port_of(ingest), "session");
        ASSERT_FALSE(events.empty());
        ASSERT_FALSE(sessions.empty());
        for (const auto& event : events) {
            EXPECT_EQ(event["release"], "orvale@0.1.0");
            EXPECT_EQ(event["environment"], "production");
        }
        for (const auto& session : sessions) EXPECT_EQ(session["attrs"]["release"], "orvale@0.1.0");
    }
    {
        // A crash-report endpoint that never answers holds the exit for at most the 2 s time-out after
        // the failure's message, and a little more to end the process on a busy machine.
        Service hanging({"node", kIngest, "--port", "0", "--hang"});
        auto r = run_child({kProbe, "shell-fail", dsn_for(port_of(hanging))}, scratch_env("shell-fail-hang"));
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_LT(r.after_last_output, 3500ms);
    }
}

TEST(Startup, EnvironmentComesFromTheVariable) {
    Service ingest({"node", kIngest, "--port", "0"});
    auto env = scratch_env("environment");
    env["SENTRY_ENVIRONMENT"] = "staging-test";
    auto r = run_child({kProbe, "shell-fail", dsn_for(port_of(ingest))}, env);
    EXPECT_EQ(r.exit_code, 101);
    const std::string items = all_items(port_of(ingest));
    EXPECT_NE(items.find("staging-test"), std::string::npos);
    EXPECT_EQ(items.find("production"), std::string::npos);
}
