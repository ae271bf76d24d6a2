#include "crash/breadcrumb_ring.h"
#include "crash/client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

namespace {

using namespace crash::testing;
using nlohmann::json;

constexpr auto key = "0123456789abcdef0123456789abcdef";

class ClientTest : public ::testing::Test {
protected:
    crash::ClientOptions options() const {
        crash::ClientOptions options;
        options.dsn = server.dsn();
        options.release = "orvale@0.1.0";
        options.database_path = database.path();
        return options;
    }

    crash::ClientHandle start(const crash::ClientOptions& with) const {
        auto started = crash::init(with);
        EXPECT_TRUE(started);
        return std::move(started).value();
    }

    static auto has_item(std::string_view type, std::size_t count = 1) {
        return [type = std::string(type), count](const json& envelopes) {
            return items_of_type(envelopes, type).size() >= count;
        };
    }

    IngestServer server;
    TempDir database;
};

TEST_F(ClientTest, SessionStartsWithInitAndEndsExitedOnClose) {
    auto handle = start(options());
    const std::string sid = handle->session_id();
    ASSERT_FALSE(sid.empty());

    auto envelopes = server.wait_for(has_item("session"));
    auto sessions = items_of_type(envelopes, "session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["sid"], sid);
    EXPECT_EQ(sessions[0]["init"], true);
    EXPECT_EQ(sessions[0]["status"], "ok");
    EXPECT_EQ(sessions[0]["errors"], 0);
    EXPECT_TRUE(sessions[0].contains("started"));
    EXPECT_EQ(sessions[0]["attrs"]["release"], "orvale@0.1.0");

    handle.close();
    EXPECT_FALSE(handle);
    sessions = items_of_type(server.envelopes(), "session");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1]["sid"], sid);
    EXPECT_EQ(sessions[1]["init"], false);
    EXPECT_EQ(sessions[1]["status"], "exited");
    EXPECT_EQ(sessions[1]["started"], sessions[0]["started"]);
    EXPECT_TRUE(sessions[1].contains("duration"));
}

TEST_F(ClientTest, DroppingTheHandleClosesTheClient) {
    { auto handle = start(options()); }
    // Close waits for delivery, so both updates are there without polling.
    const auto sessions = items_of_type(server.envelopes(), "session");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1]["status"], "exited");
}

struct EnvironmentCase {
    const char* name;
    std::optional<std::string> variable;  // SENTRY_ENVIRONMENT
    std::string expected;
};

const EnvironmentCase kEnvironments[] = {
    {"production_by_default", std::nullopt, "production"},
    {"from_the_variable", "staging", "staging"},
};

class Environments : public ClientTest, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(Environments, EventsAndSessionsCarryReleaseAndEnvironment) {
    const EnvGuard environment("SENTRY_ENVIRONMENT", GetParam().variable);
    auto handle = start(options());
    EXPECT_EQ(handle->options().environment, GetParam().expected);
    handle->capture_message(crash::Level::Warning, "heads up");
    const auto events = items_of_type(server.wait_for(has_item("event")), "event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["release"], "orvale@0.1.0");
    EXPECT_EQ(events[0]["environment"], GetParam().expected);
    EXPECT_EQ(events[0]["level"], "warning");
    EXPECT_EQ(items_of_type(server.envelopes(), "session").at(0)["attrs"]["environment"], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ClientTest, Environments, ::testing::ValuesIn(kEnvironments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, ExceptionEventHasEverythingTheServiceNeeds) {
    auto handle = start(options());
    handle->add_breadcrumb({{"category", "ui"}, {"message", "clicked start"}});
    const std::string event_id = handle->capture_exception("std::runtime_error", "microphone gone");
    EXPECT_TRUE(std::regex_match(event_id, std::regex("^[0-9a-f]{32}$")));

    const auto envelopes = server.wait_for(has_item("event"));
    const json* envelope = nullptr;
    for (const auto& candidate : envelopes) {
        if (candidate["header"].value("event_id", "") == event_id) envelope = &candidate;
    }
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ((*envelope)["project_id"], "42");
    EXPECT_EQ((*envelope)["content_type"], "application/x-sentry-envelope");
    EXPECT_EQ((*envelope)["auth"],
              std::string("Sentry sentry_version=7, sentry_key=") + key + ", sentry_client=parlando-native/0.1.0");
    EXPECT_EQ((*envelope)["parse_error"], nullptr);

    const auto event = items_of_type(json::array({*envelope}), "event").at(0);
    EXPECT_EQ(event["event_id"], event_id);
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["sdk"]["name"], "parlando-native");
    EXPECT_EQ(event["sdk"]["version"], "0.1.0");
    EXPECT_TRUE(event["timestamp"].is_string());
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "std::runtime_error");
    EXPECT_EQ(exception["value"], "microphone gone");
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    EXPECT_EQ(event["contexts"]["os"]["type"], "os");
    EXPECT_TRUE(event["contexts"]["os"].contains("kernel_version"));
    EXPECT_TRUE(event["contexts"]["device"].contains("arch"));
    // The host name is often the user's own name.
    EXPECT_FALSE(event.contains("server_name"));
    ASSERT_FALSE(event["debug_meta"]["images"].empty());
    EXPECT_EQ(event["debug_meta"]["images"][0]["type"], "elf");
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "clicked start");
    EXPECT_TRUE(event["breadcrumbs"]["values"][0].contains("timestamp"));

    // The first error marks the session errored, in the same envelope.
    const auto session = items_of_type(json::array({*envelope}), "session");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0]["errors"], 1);
    EXPECT_EQ(session[0]["status"], "ok");
}

TEST_F(ClientTest, BreadcrumbRingKeepsTheLastHundred) {
    auto handle = start(options());
    for (int i = 0; i < 150; ++i) handle->add_breadcrumb({{"message", "crumb " + std::to_string(i)}});
    handle->capture_message(crash::Level::Info, "with crumbs");
    const auto event = items_of_type(server.wait_for(has_item("event")), "event").at(0);
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front()["message"], "crumb 50");
    EXPECT_EQ(crumbs.back()["message"], "crumb 149");
}

// A page that logs megabyte lines: each breadcrumb is cut down to its start, so neither the ring
// nor the events grow with what the page logs.
TEST_F(ClientTest, OversizedBreadcrumbsAreCutDown) {
    auto handle = start(options());
    const std::string huge(4 * 1024 * 1024, 'x');
    for (int i = 0; i < 3; ++i)
        handle->add_breadcrumb(
            {{"category", "console"}, {"level", "log"}, {"message", huge}, {"data", {{"arguments", {huge}}}}});
    handle->add_breadcrumb({{"category", "ui"}, {"message", "small"}, {"data", {{"n", 1}}}});
    handle->capture_message(crash::Level::Info, "after huge crumbs");
    const auto event = items_of_type(server.wait_for(has_item("event")), "event").at(0);
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(crumbs[i]["category"], "console");
        EXPECT_EQ(crumbs[i]["data"], json({{"truncated", true}}));
        EXPECT_LE(crumbs[i]["message"].get<std::string>().size(), crash::BreadcrumbRing::kTruncatedMessageChars + 3);
        EXPECT_TRUE(crumbs[i].contains("timestamp"));
    }
    EXPECT_EQ(crumbs[3]["data"], json({{"n", 1}}));
    EXPECT_LT(event.dump().size(), 64u * 1024);
}

// Reports name the program by its file name: its full path would carry the user's home folder.
TEST_F(ClientTest, ReportsNameTheProgramByItsFileNameOnly) {
    auto handle = start(options());
    handle->capture_exception("std::runtime_error", "where am I");
    const auto event = items_of_type(server.wait_for(has_item("event")), "event").at(0);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string name = std::filesystem::path(program).filename().string();
    EXPECT_EQ(event.dump().find(program), std::string::npos);
    bool named = false;
    for (const auto& image : event["debug_meta"]["images"]) named = named || image["code_file"] == name;
    EXPECT_TRUE(named) << event["debug_meta"].dump();
    bool in_frames = false;
    for (const auto& frame : event["exception"]["values"][0]["stacktrace"]["frames"])
        in_frames = in_frames || frame.value("package", "") == name;
    EXPECT_TRUE(in_frames);
}

TEST_F(ClientTest, RawEnvelopesArriveByteForByte) {
    auto handle = start(options());
    ASSERT_TRUE(handle->flush(std::chrono::seconds(5)));
    server.clear();

    // Whatever a page hands over goes out untouched: odd whitespace, escapes, binary attachment.
    const std::string event =
        std::string(R"({"message":"caf\u00e9 \u2603 tab)") + "\t" + R"(cr)" + "\r" + R"(lf","level":"error"} )";
    const std::string attachment("\x01\x02\n\xc3\xa9\x00", 6);
    const std::string raw =
        std::string(R"({"event_id":"fedcba9876543210fedcba9876543210","dsn":"https://page@example.com/1"})") + "\n" +
        R"({"type":"event","length":)" + std::to_string(event.size()) + "}\n" + event + "\n" +
        R"({"type":"attachment","length":6,"filename":"x.bin"})" + "\n" + attachment;
    ASSERT_TRUE(handle->send_envelope_raw(raw));
    ASSERT_TRUE(handle->flush(std::chrono::seconds(5)));
    const auto envelopes = server.envelopes();
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(base64_decode(envelopes[0]["raw_base64"].get<std::string>()), raw);
    EXPECT_EQ(envelopes[0]["content_type"], "application/x-sentry-envelope");
}

TEST_F(ClientTest, SessionsCanBeTurnedOff) {
    auto with = options();
    with.auto_session_tracking = false;
    auto handle = start(with);
    EXPECT_TRUE(handle->session_id().empty());
    handle->capture_message(crash::Level::Info, "no session");
    handle.close();
    const auto envelopes = server.envelopes();
    EXPECT_TRUE(items_of_type(envelopes, "session").empty());
    EXPECT_EQ(items_of_type(envelopes, "event").size(), 1u);
}

TEST_F(ClientTest, FatalCaptureEndsTheSessionCrashedAndIsDeliveredOnClose) {
    auto handle = start(options());
    const std::string sid = handle->session_id();
    const std::string event_id = handle->capture_fatal("error while running vessa application");
    handle.close();

    const auto envelopes = server.envelopes();
    const auto events = items_of_type(envelopes, "event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_id"], event_id);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "error while running vessa application");
    EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["handled"], false);

    const auto sessions = items_of_type(envelopes, "session");
    ASSERT_EQ(sessions.size(), 2u);  // start, then crashed; no "exited" after that
    EXPECT_EQ(sessions[1]["sid"], sid);
    EXPECT_EQ(sessions[1]["status"], "crashed");
    // Delivered, so nothing is left for the next start.
    EXPECT_TRUE(database.files().empty());
}

// Which way a report takes: the proxy the program or the environment names (the ingest server,
// which marks what reached it through a proxy), or a direct connection.
enum class ProxyAt { none, server, closed_port };

struct ProxyRoute {
    const char* name;
    std::map<std::string, ProxyAt> environment;  // proxy variables; the others are unset
    ProxyAt option;                              // the program's own http_proxy option
    bool unreachable_host;                       // the DSN names a host only a proxy can reach
    bool proxied;
};

const ProxyRoute kProxyRoutes[] = {
    {"explicit_proxy_for_other_hosts", {}, ProxyAt::server, true, true},
    // A proxy that refuses every connection: going through it would lose the report.
    {"no_proxy_reaches_loopback_directly_despite_a_proxy",
     {{"NO_PROXY", ProxyAt::none}},
     ProxyAt::closed_port,
     false,
     false},
    {"proxy_from_the_environment", {{"HTTP_PROXY", ProxyAt::server}}, ProxyAt::none, true, true},
    {"all_proxy_from_the_environment", {{"ALL_PROXY", ProxyAt::server}}, ProxyAt::none, true, true},
};

class ProxyRoutes : public ClientTest, public ::testing::WithParamInterface<ProxyRoute> {};

TEST_P(ProxyRoutes, ReportsGoTheWayTheRuleSays) {
    const ProxyRoute& route = GetParam();
    auto address = [&](ProxyAt at) {
        const int port = at == ProxyAt::server ? server.port() : closed_port();
        return "http://127.0.0.1:" + std::to_string(port);
    };
    std::vector<std::unique_ptr<EnvGuard>> guards;
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
        auto set = route.environment.find(name);
        std::optional<std::string> value;
        if (set != route.environment.end())
            value = set->second == ProxyAt::none ? std::string("localhost,127.0.0.1") : address(set->second);
        guards.push_back(std::make_unique<EnvGuard>(name, value));
    }
    auto with = options();
    if (route.unreachable_host) with.dsn = std::string("http://") + key + "@crash.invalid:9/42";
    if (route.option != ProxyAt::none) with.http_proxy = address(route.option);
    auto handle = start(with);
    handle->capture_message(crash::Level::Error, route.name);
    const auto envelopes = server.wait_for(has_item("event"));
    ASSERT_EQ(items_of_type(envelopes, "event").size(), 1u);
    for (const auto& envelope : envelopes) EXPECT_EQ(envelope["proxied"], route.proxied);
}

INSTANTIATE_TEST_SUITE_P(ClientTest, ProxyRoutes, ::testing::ValuesIn(kProxyRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, ClientIsUsableFromManyThreads) {
    auto handle = start(options());
    crash::Client* client = handle.get();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([client, t] {
            for (int i = 0; i < 25; ++i) {
                client->add_breadcrumb({{"message", "t" + std::to_string(t) + " " + std::to_string(i)}});
                if (i % 10 == 0) client->capture_message(crash::Level::Info, "from thread " + std::to_string(t));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
    EXPECT_EQ(items_of_type(server.envelopes(), "event").size(), 12u);
}

}  // namespace
