#include "crash/client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace crash::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto key = "0123456789abcdef0123456789abcdef";

// A socket that listens but never accepts: the kernel completes the TCP handshake, and then
// nothing ever reads the request or answers it.
class SilentListener {
public:
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 16);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

std::string dsn_for_port(int port) {
    return std::string("http://") + key + "@127.0.0.1:" + std::to_string(port) + "/42";
}

milliseconds time_to_close(const std::string& dsn, const std::filesystem::path& database,
                           milliseconds shutdown_timeout = std::chrono::seconds(2)) {
    crash::ClientOptions options;
    options.dsn = dsn;
    options.release = "orvale@0.1.0";
    options.database_path = database;
    options.shutdown_timeout = shutdown_timeout;
    auto started = crash::init(options);
    EXPECT_TRUE(started);
    auto handle = std::move(started).value();
    handle->capture_message(crash::Level::Error, "waiting for nobody");
    handle->capture_exception("std::logic_error", "still waiting");
    const auto begin = Clock::now();
    handle.close();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

// Where the reports of a closing client go.
enum class Peer {
    hanging_server,   // accepts and reads, never answers
    silent_listener,  // never accepts
    nobody,           // a closed port
    working_server,
};

// Runs `body` with a DSN that reaches `peer`; `server` is the ingest server when there is one.
template <typename Body>
void with_peer(Peer peer, Body body) {
    switch (peer) {
        case Peer::hanging_server: {
            IngestServer server({"--hang"});
            return body(server.dsn(), &server);
        }
        case Peer::silent_listener: {
            SilentListener listener;
            return body(dsn_for_port(listener.port()), nullptr);
        }
        case Peer::nobody:
            return body(dsn_for_port(closed_port()), nullptr);
        case Peer::working_server: {
            IngestServer server;
            return body(server.dsn(), &server);
        }
    }
}

struct CloseCase {
    const char* name;
    Peer peer;
    milliseconds shutdown_timeout;
    milliseconds at_least;  // close waits this long for delivery
    milliseconds below;     // and gives up before this
};

const CloseCase kCloseCases[] = {
    // It does wait for delivery (up to the 2 s time-out) but not beyond it.
    {"server_that_never_answers", Peer::hanging_server, std::chrono::seconds(2), milliseconds(1500),
     milliseconds(3500)},
    {"listener_that_never_accepts", Peer::silent_listener, std::chrono::seconds(2), milliseconds(0),
     milliseconds(3500)},
    {"server_gone", Peer::nobody, std::chrono::seconds(2), milliseconds(0), milliseconds(2000)},
    {"shorter_time_out", Peer::hanging_server, milliseconds(300), milliseconds(0), milliseconds(1500)},
};

class Close : public ::testing::TestWithParam<CloseCase> {};

TEST_P(Close, GivesUpWithinTheTimeOut) {
    const CloseCase& c = GetParam();
    with_peer(c.peer, [&](const std::string& dsn, IngestServer*) {
        TempDir database;
        const auto elapsed = time_to_close(dsn, database.path(), c.shutdown_timeout);
        EXPECT_GE(elapsed, c.at_least);
        EXPECT_LT(elapsed, c.below);
    });
}

INSTANTIATE_TEST_SUITE_P(Shutdown, Close, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The child program's ends: std::exit() from inside the event loop with the handle still alive and
// a report on its way (the program's normal end), _exit() likewise, and a normal close.
struct ChildEndCase {
    const char* name;
    const char* mode;
    Peer peer;
    bool quick;                // ends at once: the child's own 300 ms pause plus start-up
    const char* final_status;  // the last session update, or null when the session never ends
};

const ChildEndCase kChildEnds[] = {
    {"exit_with_the_handle_alive", "exit-alive", Peer::hanging_server, true, nullptr},
    {"exit_with_the_handle_alive_against_a_working_server", "exit-alive", Peer::working_server, false, "ok"},
    {"underscore_exit_with_the_handle_alive", "underscore-exit-alive", Peer::hanging_server, true, nullptr},
    {"close", "close", Peer::working_server, false, "exited"},
};

class ChildEnd : public ::testing::TestWithParam<ChildEndCase> {};

TEST_P(ChildEnd, EndsWithItsCodeAndItsSessionAsExpected) {
    const ChildEndCase& c = GetParam();
    with_peer(c.peer, [&](const std::string& dsn, IngestServer* server) {
        TempDir database;
        const auto result = run_child({CRASH_CHILD_PATH, c.mode, dsn, database.path().string()});
        EXPECT_FALSE(result.timed_out);
        EXPECT_TRUE(result.exited) << "status " << result.raw_status;
        EXPECT_EQ(result.exit_code, 0);
        if (c.quick) {
            EXPECT_LT(result.elapsed, milliseconds(1800));
        }
        if (!c.final_status || c.peer != Peer::working_server) return;
        const auto sessions = items_of_type(server->envelopes(), "session");
        ASSERT_FALSE(sessions.empty());
        EXPECT_EQ(sessions[0]["init"], true);
        EXPECT_EQ(sessions.back()["status"], c.final_status);
        if (std::string(c.final_status) == "ok") {
            // The session was never ended: its start and the error's update, but no final status.
            for (const auto& session : sessions) EXPECT_EQ(session["status"], "ok");
        } else {
            EXPECT_EQ(sessions.size(), 2u);
            EXPECT_TRUE(database.files().empty());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Shutdown, ChildEnd, ::testing::ValuesIn(kChildEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
