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
    handle->capture_message(crash::Level::error, "waiting for nobody");
    handle->capture_exception("std::logic_error", "still waiting");
    const auto begin = Clock::now();
    handle.close();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

TEST(Shutdown, CloseGivesUpOnAServerThatNeverAnswers) {
    IngestServer server({"--hang"});
    TempDir database;
    const auto elapsed = time_to_close(server.dsn(), database.path());
    // It does wait for delivery (up to the 2 s time-out) but not beyond it.
    EXPECT_GE(elapsed, milliseconds(1500));
    EXPECT_LT(elapsed, milliseconds(3500));
}

TEST(Shutdown, CloseGivesUpOnAListenerThatNeverAccepts) {
    SilentListener listener;
    TempDir database;
    const auto elapsed = time_to_close(dsn_for_port(listener.port()), database.path());
    EXPECT_LT(elapsed, milliseconds(3500));
}

TEST(Shutdown, CloseIsQuickWhenTheServerIsGone) {
    TempDir database;
    const auto elapsed = time_to_close(dsn_for_port(closed_port()), database.path());
    EXPECT_LT(elapsed, milliseconds(2000));
}

TEST(Shutdown, ShorterTimeOutIsHonoured) {
    IngestServer server({"--hang"});
    TempDir database;
    const auto elapsed = time_to_close(server.dsn(), database.path(), milliseconds(300));
    EXPECT_LT(elapsed, milliseconds(1500));
}

// The program's normal end: std::exit() from inside the event loop, handle still alive, a report
// still on its way to a server that never answers. Must end at once with the code given.
TEST(Shutdown, ExitWithTheHandleAliveNeitherHangsNorCrashes) {
    IngestServer server({"--hang"});
    TempDir database;
    const auto result = run_child({CRASH_CHILD_PATH, "exit-alive", server.dsn(), database.path().string()});
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited) << "status " << result.raw_status;
    EXPECT_EQ(result.exit_code, 0);
    // 300 ms of the child's own pause, plus start-up; far from the 2 s close would take.
    EXPECT_LT(result.elapsed, milliseconds(1800));
}

TEST(Shutdown, ExitWithTheHandleAliveAgainstAWorkingServer) {
    IngestServer server;
    TempDir database;
    const auto result = run_child({CRASH_CHILD_PATH, "exit-alive", server.dsn(), database.path().string()});
    EXPECT_TRUE(result.exited) << "status " << result.raw_status;
    EXPECT_EQ(result.exit_code, 0);
    // The session was never ended: its start and the error's update, but no final status.
    const auto sessions = items_of_type(server.envelopes(), "session");
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions[0]["init"], true);
    for (const auto& session : sessions)
        EXPECT_EQ(session["status"], "ok");
}

TEST(Shutdown, UnderscoreExitWithTheHandleAlive) {
    IngestServer server({"--hang"});
    TempDir database;
    const auto result = run_child({CRASH_CHILD_PATH, "underscore-exit-alive", server.dsn(), database.path().string()});
    EXPECT_TRUE(result.exited) << "status " << result.raw_status;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_LT(result.elapsed, milliseconds(1800));
}

TEST(Shutdown, ChildThatClosesNormallyEndsItsSession) {
    IngestServer server;
    TempDir database;
    const auto result = run_child({CRASH_CHILD_PATH, "close", server.dsn(), database.path().string()});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    const auto sessions = items_of_type(server.envelopes(), "session");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1]["status"], "exited");
    EXPECT_TRUE(database.files().empty());
}

}  // namespace
