#pragma once
// A shell plugin: registered before the shell runs, set up once the application exists, and the
// server of the page commands "plugin:<name>|<command>".
//
// Serving commands
// ----------------
// A page calls `__VESSA_INTERNALS__.invoke("plugin:<name>|<command>", args)`. The shell checks the call
// against the calling window's grants first; only an admitted call reaches the plugin whose name() is
// <name>. A plugin writes each of its commands down once, in its command table (commands()): a name
// and the handler that serves it, or a name marked unsupported for a command the grants allow but the
// program does not carry out. A command missing from the table is answered "unknown command <key>",
// an unsupported one "command <command> is not supported"; a namespace that the grants know but no
// plugin serves is answered "command <key> is not supported". A handler runs on the main thread.
//
// A handler returns a Result. One that answers at once (`on`) returns the value the page's promise
// resolves with; one that answers through a Reply (`on_reply`: later, from another thread, or before
// it acts) returns nothing on success. Either way an error it returns is the page's refusal, and the
// command table is the one place that turns it into one; the same goes for the ArgumentError that
// required_arg/optional_arg throw on an argument they cannot read.
//
// The Reply answers the page's promise exactly once: resolve(json) or reject(text). It may be
// copied, kept and answered later from any thread; the answer is carried to the main thread and
// delivered there. Answers after the first, and answers to a page that has gone meanwhile, are
// dropped. A Reply whose last copy is dropped unanswered rejects the call ("... ended without an
// answer"), so a forgotten path cannot leave a page waiting for ever. Any other exception thrown
// out of invoke() (a fault, not a refusal) still rejects the call with its what() text; it never
// reaches the event loop.
//
// Arguments are the page's object as JSON (`request.args`, always an object). A command checks what
// it reads and rejects missing or ill-typed arguments with a text that names the argument.
//
// Streams: a page passes a Channel as an argument (it arrives as the text "__CHANNEL__:<id>");
// `reply.channel(request.args["onEvent"])` gives a Channel whose send() delivers messages to it, in
// order, from any thread, for as long as the page lives.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vessa {

class Shell;
class WebviewWindow;
class ReplyState;

/// One admitted command call.
struct InvokeRequest {
    std::string window_label;   // the calling window, known from the page's own transport
    std::string webview_label;  // the calling web view (the same text as the window's)
    std::string url;            // the calling page's address at the time of the call
    std::string command;        // the part of the key after "|"
    nlohmann::json args;        // the arguments object
    std::string args_text;      // the arguments object as the page wrote it (member order kept)
};

/// A stream of messages to one page function (a page-side Channel).
class Channel {
public:
    Channel() = default;
    /// Whether this names a channel of a live call (a default or unparsable one does not).
    bool valid() const { return m_state != nullptr; }
    std::uint64_t id() const { return m_id; }
    /// Delivers one message; ignored once the page is gone or for an invalid channel. Any thread.
    void send(const nlohmann::json& message) const;

private:
    friend class Reply;
    std::shared_ptr<ReplyState> m_state;
    std::uint64_t m_id = 0;
};

/// The answer to one command call.
class Reply {
public:
    explicit Reply(std::shared_ptr<ReplyState> state) : m_state(std::move(state)) {}

    void resolve(const nlohmann::json& value = nullptr) const;
    void reject(const std::string& message) const;
    void reject(const char* message) const { reject(std::string(message)); }
    /// Whether an answer has been given.
    bool answered() const;
    /// The channel an argument names ("__CHANNEL__:<id>"); invalid when the argument names none.
    Channel channel(const nlohmann::json& argument) const;

private:
    std::shared_ptr<ReplyState> m_state;
};

/// Serves one admitted call and answers at once: the value resolves the call, an error refuses it.
/// Main thread.
using CommandHandler = std::function<Result<nlohmann::json>(const InvokeRequest&)>;
/// Serves one admitted call and answers through the Reply, now or later. An error it returns
/// refuses the call at once (the reply is then left unanswered). Main thread.
using ReplyingHandler = std::function<Result<void>(const InvokeRequest&, const Reply&)>;

/// A plugin's commands by name (the part of the key after "|"), each written down once.
class CommandTable {
public:
    /// Serves `name` with `handler`. Throws std::logic_error when `name` is already in the table.
    CommandTable& on(std::string name, CommandHandler handler);
    /// Serves `name` with a handler that gives its answer through the Reply.
    CommandTable& on_reply(std::string name, ReplyingHandler handler);
    /// Declares `name` as a command the program does not carry out: its calls are answered
    /// "command <name> is not supported".
    CommandTable& unsupported(std::string name);

    bool contains(std::string_view name) const { return m_entries.find(name) != m_entries.end(); }
    /// Whether `name` is in the table with a handler.
    bool supports(std::string_view name) const;
    /// Every name in the table, in order.
    std::vector<std::string> names() const;
    /// Runs the handler of `request.command` and answers the call with what it returns: a command
    /// without a handler, an error or an unreadable argument is refused.
    void run(const InvokeRequest& request, const Reply& reply) const;

private:
    CommandTable& add(std::string name, ReplyingHandler handler);

    std::map<std::string, ReplyingHandler, std::less<>> m_entries;  // an empty handler: not supported
};

class Plugin {
public:
    virtual ~Plugin() = default;
    /// The plugin's name, which is also the namespace of its command keys ("plugin:<name>|<command>").
    virtual std::string name() const = 0;
    /// Runs once when the shell sets its plugins up, before any window is created. A plugin may end
    /// the process from here (a second launch handing over to the running copy).
    virtual void setup(Shell&) {}
    /// Runs for every window the shell creates, declared or created by a page, before its page loads.
    virtual void window_created(WebviewWindow&) {}
    /// The shell's exit event: the event loop has stopped and the process is about to end.
    virtual void exit() {}

    /// Script injected into every page after the bridge, before the page's own scripts; empty for none.
    virtual std::string page_script() const { return {}; }
    /// The commands this plugin serves; the shell routes by this table alone.
    const CommandTable& commands() const { return m_commands; }
    /// Whether `command` (the part of the key after "|") is in this plugin's table.
    bool handles(std::string_view command) const { return m_commands.contains(command); }
    /// Serves one admitted call through the command table. Main thread.
    void invoke(const InvokeRequest& request, const Reply& reply) const { m_commands.run(request, reply); }

protected:
    /// Filled by the plugin's constructor.
    CommandTable m_commands;
};

/// Thrown by required_arg/optional_arg; the shell rejects the call with its text.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Argument `name` of `args` as T (std::string, bool, double, std::int64_t, std::uint64_t or
/// nlohmann::json); throws ArgumentError naming the argument when it is missing or of another type.
template <typename T>
T required_arg(const nlohmann::json& args, std::string_view name);
/// The same, but absent or null gives nullopt.
template <typename T>
std::optional<T> optional_arg(const nlohmann::json& args, std::string_view name);

template <typename T>
std::optional<T> optional_arg(const nlohmann::json& args, std::string_view name) {
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) return std::nullopt;
    const nlohmann::json& v = *it;
    auto wrong = [&](const char* what) {
        return ArgumentError("invalid argument `" + std::string(name) + "`: expected " + what);
    };
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) throw wrong("a string");
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) throw wrong("a boolean");
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) throw wrong("a number");
        return v.get<double>();
    } else if constexpr (std::is_integral_v<T>) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<T>::max()))
            return T(v.get<std::uint64_t>());
        if (v.is_number_integer() && std::is_signed_v<T> &&
            v.get<std::int64_t>() >= std::int64_t(std::numeric_limits<T>::min()))
            return T(v.get<std::int64_t>());
        throw wrong("a whole number in range");
    } else {
        static_assert(sizeof(T) == 0, "unsupported argument type");
    }
}

template <typename T>
T required_arg(const nlohmann::json& args, std::string_view name) {
    auto value = optional_arg<T>(args, name);
    if (!value) throw ArgumentError("missing required argument `" + std::string(name) + "`");
    return std::move(*value);
}

}  // namespace vessa
