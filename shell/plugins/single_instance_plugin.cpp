#include "plugins/single_instance_plugin.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/handover_message.h"
#include "shell.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

// A client that connects and then says nothing, or too little, is dropped after this.
constexpr auto kConnectionTimeout = 3s;
// How long a second launch waits for the running copy to connect and to answer. The running copy
// answers from its event loop; a copy that holds the lock but never answers is hung, and starting
// another full copy beside it would break the one-copy rule, so the launch ends all the same.
constexpr int kConnectTimeoutMs = 2000;
constexpr auto kAnswerTimeout = 10s;
// Bound on what is read of this process's own command line.
constexpr std::size_t kMaxCommandLine = 256 * 1024;

void warn(const std::string& text) { std::fprintf(stderr, "single-instance: %s\n", text.c_str()); }

// The folder for the lock and the socket: $XDG_RUNTIME_DIR, else /tmp/<identifier>-<uid>, which must
// be a real folder of this user that nobody else may enter (others could otherwise plant the lock or
// the socket). Empty when there is no such folder: then the program runs without the guard.
std::string runtime_dir(const std::string& identifier) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') return xdg;
    std::string dir = "/tmp/" + identifier + "-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        warn("no private runtime folder at " + dir + "; running without the single-instance guard");
        return {};
    }
    return dir;
}

// This process's arguments as the system started it (the shell hands Qt only the program name).
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text;
    text.resize(kMaxCommandLine);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// The working directory, or empty text when it cannot be read or is not valid UTF-8.
std::string own_directory() {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (ec || !handover::is_valid_utf8(cwd)) return {};
    return cwd;
}

// One client of the hand-over socket: read one bounded message, answer it, hang up.
class HandoverConnection : public QObject {
public:
    HandoverConnection(QLocalSocket* socket, Shell& shell, const SingleInstancePlugin::Callback& callback)
        : QObject(socket), m_socket(socket), m_shell(shell), m_callback(callback) {
        connect(socket, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kConnectionTimeout, this, [this] { m_socket->abort(); });
        // Only this user's processes may hand a launch over.
        struct ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != ::getuid()) {
            QTimer::singleShot(0, m_socket, [s = m_socket] { s->abort(); });
            m_closed = true;
        }
    }

private:
    void read() {
        if (m_closed) return;
        char buffer[4096];
        while (m_socket->bytesAvailable() > 0) {
            const qint64 n = m_socket->read(buffer, sizeof buffer);
            if (n <= 0) break;
            const auto state = m_decoder.feed(std::string_view(buffer, std::size_t(n)));
            if (state == handover::Decoder::State::Invalid) return close_now();
            if (state == handover::Decoder::State::Complete) return handle();
        }
    }

    void handle() {
        m_closed = true;
        if (m_decoder.data_id() == handover::kLaunchDataId && m_callback) {
            const auto launch = handover::decode_payload(m_decoder.payload());
            // Nothing the callback does may end the running copy.
            try {
                m_callback(m_shell, launch.args, launch.cwd);
            } catch (const std::exception& e) {
                warn(std::string("the second-instance callback failed: ") + e.what());
            } catch (...) {
                warn("the second-instance callback failed");
            }
        }
        const std::string answer = handover::encode_answer();
        m_socket->write(answer.data(), qint64(answer.size()));
        m_socket->flush();
        m_socket->disconnectFromServer();
    }

    void close_now() {
        m_closed = true;
        m_socket->abort();
    }

    QLocalSocket* m_socket;
    Shell& m_shell;
    const SingleInstancePlugin::Callback& m_callback;
    handover::Decoder m_decoder;
    bool m_closed = false;
};

// What the first copy holds until it ends or gives the guard up.
struct Guard {
    int lock_fd = -1;
    std::unique_ptr<QLocalServer> server;

    ~Guard() {
        // The socket goes first, so a launch that finds no lock finds no endpoint either.
        if (server) server->close();
        server.reset();
        if (lock_fd >= 0) ::close(lock_fd);
    }
};

std::unique_ptr<Guard> g_guard;

// Hands this launch to the running copy behind `path`; false when nobody serves it.
bool hand_over(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    const std::string message = handover::encode(handover::kLaunchDataId, own_directory(), own_arguments());
    socket.write(message.data(), qint64(message.size()));
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    auto left_ms = [&] {
        return int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count()));
    };
    while (socket.bytesToWrite() > 0 && left_ms() > 0 && socket.waitForBytesWritten(left_ms())) {
    }
    while (socket.bytesAvailable() < 4 && socket.state() == QLocalSocket::ConnectedState && left_ms() > 0)
        socket.waitForReadyRead(left_ms());
    if (socket.bytesAvailable() < 4) warn("the running copy did not answer the hand-over");
    return true;
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(Callback callback) : m_callback(std::move(callback)) {}
SingleInstancePlugin::~SingleInstancePlugin() = default;

void SingleInstancePlugin::setup(Shell& shell) {
    const std::string& identifier = shell.context().config.identifier;
    const std::string dir = runtime_dir(identifier);
    if (dir.empty()) return;
    const std::string lock_path = dir + "/" + identifier + "-sim";
    const QString socket_path = QString::fromStdString(dir + "/" + identifier + "-sic");

    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        warn("cannot open " + lock_path + "; running without the single-instance guard");
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) return;
        // Another copy runs. Hand over when it serves its socket; a copy that holds the lock but
        // serves nothing (still starting, or without a socket of its own) leaves this one to run.
        if (hand_over(socket_path)) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return;
    }

    auto guard = std::make_unique<Guard>();
    guard->lock_fd = fd;
    // Only the lock holder may clear a socket file that a crashed copy left behind.
    QLocalServer::removeServer(socket_path);
    guard->server = std::make_unique<QLocalServer>();
    guard->server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!guard->server->listen(socket_path)) {
        warn("cannot serve " + socket_path.toStdString() + ": " + guard->server->errorString().toStdString());
        guard->server.reset();
    } else {
        QLocalServer* server = guard->server.get();
        QObject::connect(server, &QLocalServer::newConnection, server, [this, server, &shell] {
            while (QLocalSocket* socket = server->nextPendingConnection())
                new HandoverConnection(socket, shell, m_callback);
        });
    }
    g_guard = std::move(guard);
    shell.before_restart([] { g_guard.reset(); });
}

}  // namespace vessa
