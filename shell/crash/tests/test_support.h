#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace crash::testing {

// The local ingestion stand-in (stand-ins/crash-ingest.mjs) run as a child process.
class IngestServer {
public:
    explicit IngestServer(std::vector<std::string> extra_args = {});
    ~IngestServer();
    IngestServer(const IngestServer&) = delete;
    IngestServer& operator=(const IngestServer&) = delete;

    int port() const noexcept { return m_port; }
    // A DSN pointing at this server.
    std::string dsn(std::string_view key = "0123456789abcdef0123456789abcdef", int project = 42) const;

    nlohmann::json envelopes() const;
    void clear() const;
    // Polls until `predicate` holds for the stored envelopes; returns them either way.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& predicate,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
};

// All items of the given type across the stored envelopes, in arrival order.
std::vector<nlohmann::json> items_of_type(const nlohmann::json& envelopes, std::string_view type);

// A folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return m_path; }
    std::vector<std::filesystem::path> files() const;

private:
    std::filesystem::path m_path;
};

// Sets (or with nullopt unsets) an environment variable and restores it at the end.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

struct ChildResult {
    int raw_status = 0;
    bool exited = false;
    int exit_code = -1;
    bool signaled = false;
    int signal = 0;
    std::string output;
    std::chrono::milliseconds elapsed{0};
    bool timed_out = false;
};

// Runs a program to its end (killing it after `timeout`), collecting standard output. `env`
// entries are added to (or, with an empty optional, removed from) this process's environment.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string base64_decode(std::string_view text);

// A port on 127.0.0.1 where nothing listens (connections are refused).
int closed_port();

}  // namespace crash::testing
