/*
 * Gives the crash tests their surroundings: a local ingest server run as a node process, child
 * programs run under a time limit, temporary folders and guarded environment variables. The
 * IngestServer constructor starts the process and learns its port from the first output line; from
 * then on envelopes, clear and wait_for reach it through http. Servers, folders and variables are
 * tied to the lifetime of objects, so they are cleaned up even when a test returns early. The
 * environment is shared state: EnvGuard changes it, and processes started later inherit the
 * change.
 */
#include "test_support.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this. It is handed to the server as it is and copied
// with changes for run_child.
extern char** environ;

namespace crash::testing {
namespace {

// Builds the null-terminated pointer array that posix_spawn expects, for arguments and environment
// alike. The pointers lead into the given strings, so that vector must outlive the result and must
// not change in the meantime.
std::vector<char*> c_argv(std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (auto& arg : argv) out.push_back(arg.data());
    out.push_back(nullptr);
    return out;
}

// curl may call this several times for one response, so it appends. The data has no terminating
// zero, and returning any other number than the bytes received would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Sends one blocking request and returns the body. Only a failed transfer throws; an HTTP error
// status does not, and its body is returned like any other.
std::string http(const std::string& method, const std::string& url) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never through a proxy: the server is local
    // Keeps curl from using signals for its time-outs, which does not mix well with threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(easy);
    // Comes before the check of the result, so the handle is released when the function throws as
    // well.
    curl_easy_cleanup(easy);
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("control request failed: ") + curl_easy_strerror(result));
    return body;
}

std::string source_root() { return PARLANDO_REPO_ROOT; }

}  // namespace

// Returns only after the server has reported its port, so a test can connect at once. Port 0 lets
// the system choose a free one, and several servers can run at the same time.
IngestServer::IngestServer(std::vector<std::string> extra_args) {
    std::array<int, 2> in_pipe{};
    std::array<int, 2> out_pipe{};
    // With O_CLOEXEC a child gets only the ends that dup2 puts on its stdin and stdout. Otherwise
    // a process started later would inherit copies and hold the pipes open.
    if (pipe2(in_pipe.data(), O_CLOEXEC) != 0 || pipe2(out_pipe.data(), O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> argv = {"node", source_root() + "/stand-ins/crash-ingest.mjs", "--port", "0",
                                     "--exit-with-stdin"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    // Taken after the extra arguments are in place, since adding to argv could move its strings.
    auto args = c_argv(argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    const int spawned = posix_spawnp(&m_pid, "node", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    // The parent must give up its copy of the write end, or read would never report the end of the
    // output after the server dies.
    close(out_pipe[1]);
    m_stdin = in_pipe[1];
    m_stdout = out_pipe[0];
    if (spawned != 0) throw std::runtime_error("could not start node");

    // First line: "crash-ingest listening on <port>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The line may arrive in pieces, so it is gathered until the newline. Polling for 100 ms at a
    // time lets the loop notice the deadline even when the server prints nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{m_stdout, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t got = read(m_stdout, buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string prefix = "crash-ingest listening on ";
    // Catches every way out of the loop without the expected line: time-out, early end of the
    // server, or other output, which is then shown in the message.
    if (!line.starts_with(prefix)) throw std::runtime_error("crash-ingest did not start: " + line);
    // stoi stops at the first character that is not a digit, so the newline does no harm.
    m_port = std::stoi(line.substr(prefix.size()));
}

// Waits for the process after the signal, so no zombie is left and the server is gone once the
// object is.
IngestServer::~IngestServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_stdin >= 0) close(m_stdin);
    if (m_stdout >= 0) close(m_stdout);
}

std::string IngestServer::dsn(std::string_view key, int project) const {
    return "http://" + std::string(key) + "@127.0.0.1:" + std::to_string(m_port) + "/" + std::to_string(project);
}

nlohmann::json IngestServer::envelopes() const {
    return nlohmann::json::parse(http("GET", "http://127.0.0.1:" + std::to_string(m_port) + "/envelopes"));
}

void IngestServer::clear() const { http("DELETE", "http://127.0.0.1:" + std::to_string(m_port) + "/envelopes"); }

// Asks every 50 ms until the predicate holds or time is up, and returns the latest list in both
// cases. A time-out is not reported, so the caller has to check the content. The predicate runs at
// least once, even with a time-out of zero.
nlohmann::json IngestServer::wait_for(const std::function<bool(const nlohmann::json&)>& predicate,
                                      std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto current = envelopes();
        if (predicate(current) || std::chrono::steady_clock::now() >= deadline) return current;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Collects the payloads of one item type across all envelopes, in the order of the list, so front
// and back are the first and last of that type. An item without a type counts as "".
std::vector<nlohmann::json> items_of_type(const nlohmann::json& envelopes, std::string_view type) {
    std::vector<nlohmann::json> found;
    for (const auto& envelope : envelopes) {
        for (const auto& item : envelope["items"]) {
            if (item["header"].value("type", "") == type) found.push_back(item["payload"]);
        }
    }
    return found;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlando-crash-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the path can
    // be stored only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without a filesystem_error, which must not
    // leave a destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::filesystem::path> TempDir::files() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) found.push_back(entry.path());
    // A directory is listed in no particular order; sorting makes the result repeatable.
    // Subfolders are listed but not entered.
    std::sort(found.begin(), found.end());
    return found;
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    // Copies the old value, because the pointer from getenv may no longer be valid after setenv.
    // If the variable was not set, m_previous stays empty and the destructor unsets it again.
    if (const char* previous = std::getenv(m_name.c_str())) m_previous = previous;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

EnvGuard::~EnvGuard() {
    if (m_previous)
        setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// Runs a program to its end and returns its stdout, exit state and running time. Its first
// argument must be a path, as PATH is not searched. An entry in env replaces the inherited
// variable, and an empty optional removes it.
ChildResult run_child(const std::vector<std::string>& argv_in,
                      const std::map<std::string, std::optional<std::string>>& env, std::chrono::milliseconds timeout) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Names that env mentions are left out here and added below only if they have a value, so
        // no name appears twice.
        if (!env.contains(name)) env_strings.push_back(text);
    }
    for (const auto& [name, value] : env) {
        if (value) env_strings.push_back(name + "=" + *value);
    }
    auto envp = c_argv(env_strings);
    std::vector<std::string> argv = argv_in;
    auto args = c_argv(argv);

    std::array<int, 2> out_pipe{};
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    pid_t pid = -1;
    const auto started = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        throw std::runtime_error("could not start " + argv[0]);
    }

    ChildResult result;
    bool reaped = false;
    bool output_open = true;
    const auto deadline = started + timeout;
    // Output is read while the child runs; a child that filled the pipe with nobody reading would
    // block and never end. The 10 ms poll also sets the pace for checking the child and the
    // deadline.
    while (!reaped) {
        if (output_open) {
            pollfd waiting{out_pipe[0], POLLIN, 0};
            if (poll(&waiting, 1, 10) > 0) {
                char buffer[4096];
                const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
                if (got > 0)
                    result.output.append(buffer, static_cast<std::size_t>(got));
                else
                    output_open = false;
            }
        } else {
            // Once the output is closed, poll would return at once each time, so a short sleep
            // keeps the loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const pid_t done = waitpid(pid, &result.raw_status, WNOHANG);
        if (done == pid) {
            reaped = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            // This wait blocks, which is fine after SIGKILL, and collects the child so that
            // raw_status is filled in on this path too.
            waitpid(pid, &result.raw_status, 0);
            reaped = true;
        }
    }
    // Taken before the rest of the output is read, so that reading does not count as running time.
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Whatever the child wrote last.
    for (;;) {
        pollfd waiting{out_pipe[0], POLLIN, 0};
        // A time-out of zero takes only what is already in the pipe. A process left behind by the
        // child could still hold the write end, and waiting for the end of the output might then
        // never finish.
        if (poll(&waiting, 1, 0) <= 0) break;
        char buffer[4096];
        const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out_pipe[0]);

    result.exited = WIFEXITED(result.raw_status);
    // The exit code has a meaning only after a normal end, so -1 stands for any other; likewise
    // signal is 0 unless a signal ended the child.
    result.exit_code = result.exited ? WEXITSTATUS(result.raw_status) : -1;
    result.signaled = WIFSIGNALED(result.raw_status);
    result.signal = result.signaled ? WTERMSIG(result.raw_status) : 0;
    return result;
}

// Characters outside the alphabet, such as '=' and line breaks, are skipped, and leftover bits at
// the end are dropped. For "TWE=" the values are 19, 22 and 4: after two of them 12 bits are held
// and the top 8 give 77, 'M'; the third makes 10 bits and gives 97, 'a'.
std::string base64_decode(std::string_view text) {
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = value_of(c);
        if (value < 0) continue;
        // Bits already written out are not cleared; they move up and out of the unsigned value,
        // and the mask below cuts them off.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket. It never listens, so the port has no server behind it.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace crash::testing
