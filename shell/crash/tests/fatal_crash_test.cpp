#include "crash/client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <csignal>
#include <exception>

namespace {

using namespace crash::testing;
using nlohmann::json;
using std::chrono::milliseconds;

std::string sid_from(const std::string& output) {
    const std::string prefix = "sid ";
    const auto start = output.find(prefix);
    if (start == std::string::npos) return {};
    const auto end = output.find('\n', start);
    return output.substr(start + prefix.size(), end - start - prefix.size());
}

std::size_t count_records(const TempDir& database) {
    std::size_t count = 0;
    for (const auto& file : database.files()) {
        if (file.filename().string().find(".crash") != std::string::npos) ++count;
    }
    return count;
}

class FatalCrashTest : public ::testing::Test {
protected:
    // Runs the child against a port where nothing listens, so nothing it tries to send can
    // arrive: what reaches the server later comes from the record alone.
    ChildResult crash_child(const std::string& mode) {
        const std::string offline_dsn =
            "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(closed_port()) + "/42";
        auto result = run_child({CRASH_CHILD_PATH, mode, offline_dsn, database.path().string()});
        child_sid = sid_from(result.output);
        return result;
    }

    // Starts a client on the same database against the working server and waits for the record.
    json restart_and_collect() {
        crash::ClientOptions options;
        options.dsn = server.dsn();
        options.release = "orvale@0.1.0";
        options.database_path = database.path();
        auto started = crash::init(options);
        EXPECT_TRUE(started);
        auto handle = std::move(started).value();
        EXPECT_TRUE(handle->flush(std::chrono::seconds(10)));
        handle.close();
        return server.envelopes();
    }

    // The one fatal event, checked for what every crash report carries.
    json the_fatal_event(const json& envelopes) {
        std::vector<json> fatal;
        for (const auto& event : items_of_type(envelopes, "event")) {
            if (event["level"] == "fatal") fatal.push_back(event);
        }
        EXPECT_EQ(fatal.size(), 1u);
        if (fatal.empty()) return json::object();
        const auto& event = fatal[0];
        EXPECT_EQ(event["release"], "orvale@0.1.0");
        EXPECT_EQ(event["environment"], "production");
        EXPECT_EQ(event["platform"], "native");
        EXPECT_FALSE(event["debug_meta"]["images"].empty());
        EXPECT_EQ(event["breadcrumbs"]["values"].at(0)["message"], "before the crash");
        return event;
    }

    void expect_child_session_crashed(const json& envelopes) {
        ASSERT_FALSE(child_sid.empty());
        bool found = false;
        for (const auto& session : items_of_type(envelopes, "session")) {
            if (session["sid"] == child_sid) {
                found = true;
                EXPECT_EQ(session["status"], "crashed");
                EXPECT_GE(session["errors"].get<int>(), 1);
                EXPECT_EQ(session["attrs"]["release"], "orvale@0.1.0");
            }
        }
        EXPECT_TRUE(found) << "no session update for the crashed run";
    }

    const EnvGuard m_environment{"SENTRY_ENVIRONMENT", std::nullopt};
    IngestServer server;
    TempDir database;
    std::string child_sid;
};

TEST_F(FatalCrashTest, SegmentationFaultIsReportedAtTheNextStart) {
    const auto result = crash_child("segv");
    ASSERT_TRUE(result.signaled) << "status " << result.raw_status;
    EXPECT_EQ(result.signal, SIGSEGV);
    EXPECT_EQ(count_records(database), 1u);

    const auto envelopes = restart_and_collect();
    const auto event = the_fatal_event(envelopes);
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["value"], "Segmentation fault at address 0x0");
    EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    expect_child_session_crashed(envelopes);
    EXPECT_EQ(count_records(database), 0u);
}

TEST_F(FatalCrashTest, CrashOnAnotherThreadIsReported) {
    const auto result = crash_child("thread-segv");
    ASSERT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGSEGV);
    const auto envelopes = restart_and_collect();
    EXPECT_EQ(the_fatal_event(envelopes)["exception"]["values"][0]["type"], "SIGSEGV");
    expect_child_session_crashed(envelopes);
}

TEST_F(FatalCrashTest, StackOverflowOnTheMainThreadIsReported) {
    const auto result = crash_child("stack-overflow");
    ASSERT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGSEGV);
    const auto envelopes = restart_and_collect();
    EXPECT_EQ(the_fatal_event(envelopes)["exception"]["values"][0]["type"], "SIGSEGV");
    expect_child_session_crashed(envelopes);
}

TEST_F(FatalCrashTest, RaisedSignalKeepsItsExitStatus) {
    const auto result = crash_child("raise-segv");
    ASSERT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGSEGV);
    const auto event = the_fatal_event(restart_and_collect());
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
}

TEST_F(FatalCrashTest, AbortIsReported) {
    const auto result = crash_child("abort");
    ASSERT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGABRT);
    const auto envelopes = restart_and_collect();
    const auto event = the_fatal_event(envelopes);
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGABRT");
    expect_child_session_crashed(envelopes);
}

TEST_F(FatalCrashTest, UncaughtExceptionIsReportedOnceWithItsTypeAndMessage) {
    const auto result = crash_child("terminate");
    ASSERT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGABRT);
    // The terminate handler's record only: its abort() does not add a second one.
    EXPECT_EQ(count_records(database), 1u);

    const auto envelopes = restart_and_collect();
    const auto event = the_fatal_event(envelopes);
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "std::runtime_error");
    EXPECT_EQ(exception["value"], "boom from the child");
    EXPECT_EQ(exception["mechanism"]["type"], "terminate");
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    expect_child_session_crashed(envelopes);
}

TEST_F(FatalCrashTest, FatalCaptureBeforeAnImmediateExitSurvivesForTheNextStart) {
    const auto result = crash_child("fatal-exit");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(count_records(database), 1u);

    const auto envelopes = restart_and_collect();
    const auto event = the_fatal_event(envelopes);
    EXPECT_EQ(event["exception"]["values"][0]["value"], "the context could not be built");
    expect_child_session_crashed(envelopes);
    EXPECT_EQ(count_records(database), 0u);
}

TEST_F(FatalCrashTest, FatalCaptureThenCloseWaitsAtMostTheTimeOut) {
    IngestServer hanging({"--hang"});
    const auto result = run_child({CRASH_CHILD_PATH, "fatal-close", hanging.dsn(), database.path().string()});
    child_sid = sid_from(result.output);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_LT(result.elapsed, milliseconds(3500));
    // Not delivered, so it is still there for the next start.
    EXPECT_EQ(count_records(database), 1u);
    const auto envelopes = restart_and_collect();
    const auto event = the_fatal_event(envelopes);
    EXPECT_EQ(event["exception"]["values"][0]["value"], "unable to create thread with 8MiB stack");
    expect_child_session_crashed(envelopes);
}

TEST_F(FatalCrashTest, RecordStaysWhileTheServiceFails) {
    ASSERT_TRUE(crash_child("segv").signaled);
    {
        IngestServer failing({"--status", "500"});
        crash::ClientOptions options;
        options.dsn = failing.dsn();
        options.release = "orvale@0.1.0";
        options.database_path = database.path();
        auto handle = std::move(crash::init(options)).value();
        ASSERT_TRUE(handle->flush(std::chrono::seconds(10)));
        EXPECT_FALSE(items_of_type(failing.envelopes(), "event").empty());
    }
    EXPECT_EQ(count_records(database), 1u);
    the_fatal_event(restart_and_collect());
    EXPECT_EQ(count_records(database), 0u);
}

TEST_F(FatalCrashTest, HandlersAreGoneAfterAClose) {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    const std::terminate_handler before_terminate = std::get_terminate();
    {
        crash::ClientOptions options;
        options.dsn = server.dsn();
        options.release = "orvale@0.1.0";
        options.database_path = database.path();
        auto handle = std::move(crash::init(options)).value();
    }
    // Whatever handled SIGSEGV before the client (normally the default action) does so again.
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before.sa_handler));
    EXPECT_EQ(std::get_terminate(), before_terminate);
    EXPECT_EQ(count_records(database), 0u);
}

}  // namespace
