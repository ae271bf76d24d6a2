#pragma once
// Runs a child process with its output captured, for tests that look at exit codes and messages.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ChildResult {
    int exit_code = -1;  // -1 when it ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
    // From the last output read to the end: what the child did after its last message, free of the
    // time it took to start (which on a busy machine can be seconds).
    std::chrono::milliseconds after_last_output{0};
};

/// Runs `argv`, with `env` added to (or, with an empty value, removed from) the environment.
ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                      std::chrono::seconds timeout = std::chrono::seconds(60));

/// A long-running child: started now, its first output line read, killed on destruction.
class Service {
public:
    Service(const std::vector<std::string>& argv);
    ~Service();
    const std::string& first_line() const { return m_first_line; }

private:
    int m_pid = -1;
    std::string m_first_line;
    std::thread m_drain;  // keeps reading the service's output so it never blocks on it
};

/// A plain HTTP GET on 127.0.0.1; returns the body.
std::string http_get(int port, const std::string& path);

}  // namespace testing_support
