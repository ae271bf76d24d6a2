/*
 * Starts child processes with fork and exec, reads their output through pipes, and fetches pages
 * over loopback HTTP. run_child collects both streams until they close or the time runs out, then
 * reaps the child and fills in the result. Service holds its constructor until the child's first
 * line is complete and leaves later output to a thread that discards it, so a caller can take a
 * port from that line and pass it to http_get.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

// The pointers refer into `argv`, which must outlive the result; exec needs the closing null
// entry.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      std::chrono::seconds timeout) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        for (auto& [k, v] : env) {
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        auto args = c_argv(argv);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and unflushed stdio buffers
        // copied from the parent; the caller sees code 127.
        _exit(127);
    }
    // The parent must drop its own write ends, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ChildResult r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    auto last_output = start;
    while (open_fds > 0) {
        auto left = timeout - (std::chrono::steady_clock::now() - start);
        if (left <= std::chrono::seconds(0)) {
            // A child killed here is reported with signal SIGKILL and exit_code still -1.
            kill(pid, SIGKILL);
            break;
        }
        // Waking at least every 100 ms lets the loop check the deadline while the child is silent.
        if (poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so a finished stream can stay in the array.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                last_output = std::chrono::steady_clock::now();
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto ended = std::chrono::steady_clock::now();
    r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ended - start);
    r.after_last_output = std::chrono::duration_cast<std::chrono::milliseconds>(ended - last_output);
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

Service::Service(const std::vector<std::string>& argv) {
    int out_pipe[2];
    if (pipe(out_pipe)) throw std::runtime_error("pipe");
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        auto args = c_argv(argv);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    // One byte at a time, so nothing after the newline is taken from the drain thread; a child
    // that ends early leaves a partial or empty line.
    char c;
    while (read(out_pipe[0], &c, 1) == 1 && c != '\n') m_first_line.push_back(c);
    int fd = out_pipe[0];
    m_drain = std::thread([fd] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    });
}

Service::~Service() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process it may reach. The
    // signal comes before the join because the drain thread reads until the child's end of the
    // pipe closes.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_drain.joinable()) m_drain.join();
}

std::string http_get(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("connect");
    }
    // HTTP/1.0 with "Connection: close" makes the server's close mark the end of the response,
    // which is what the read loop waits for.
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, req.data(), req.size()) < 0) throw std::runtime_error("write");
    std::string resp;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<size_t>(n));
    close(fd);
    auto body = resp.find("\r\n\r\n");
    return body == std::string::npos ? resp : resp.substr(body + 4);
}

}  // namespace testing_support
