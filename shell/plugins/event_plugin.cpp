/*
 * Lets a page add and drop event listeners and raise events through the shell. Bad arguments leave
 * invoke as an ArgumentError, while a listen target refused by the window scope is rejected
 * through the reply. Whatever is neither "listen" nor "unlisten" is treated as an emit, so invoke
 * relies on handles having filtered the command first.
 */
#include "plugins/event_plugin.h"

#include "core/bridge_message.h"
#include "shell.h"

namespace vessa {
namespace {

std::string event_name(const nlohmann::json& args) {
    auto event = required_arg<std::string>(args, "event");
    if (!valid_event_name(event))
        throw ArgumentError("invalid argument `event`: event names hold only letters, digits, '-', '/', ':' and '_'");
    return event;
}

EventTarget event_target(const nlohmann::json& args) {
    auto target = EventTarget::from_json(required_arg<nlohmann::json>(args, "target"));
    if (!target) throw ArgumentError(target.error().message);
    return target.take();
}

}  // namespace

bool EventPlugin::handles(std::string_view command) const {
    return command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to";
}

void EventPlugin::invoke(const InvokeRequest& request, Reply reply) {
    const auto& args = request.args;
    const std::string& c = request.command;
    if (c == "listen") {
        auto event = event_name(args);
        auto target = event_target(args);
        // Checked before listen() is called, so a refused target leaves no listener behind.
        if (auto allowed = m_shell.window_scope().check_listen(request.window_label, target); !allowed)
            return reply.reject(allowed.error().message);
        auto handler = required_arg<std::uint64_t>(args, "handler");
        // Callback ids run from 1 to kMaxCallbackId; 0 and anything above are refused before a
        // listener is registered.
        if (handler == 0 || handler > kMaxCallbackId) throw ArgumentError("invalid argument `handler`: not a callback id");
        return reply.resolve(m_shell.events().listen(request.window_label, std::move(event), std::move(target), handler));
    }
    if (c == "unlisten") {
        auto event = event_name(args);
        auto id = required_arg<std::uint64_t>(args, "eventId");
        m_shell.events().unlisten(request.window_label, event, id);
        return reply.resolve(nullptr);
    }
    auto event = event_name(args);
    // The shell's own window events come only from the shell, so a page cannot close another window
    // by faking its close request.
    for (const char* own : {window_event::kCloseRequested, window_event::kFocus, window_event::kBlur, window_event::kDestroyed})
        if (event == own) throw ArgumentError("event `" + event + "` is raised only by the shell");
    // Only "emit_to" reads `target`; a plain "emit" goes to any target, even if the page sent that
    // argument.
    const EventTarget target = c == "emit_to" ? event_target(args) : EventTarget::any();
    auto payload = args.find("payload");
    // An absent payload is emitted as null, the same as one the page set to null.
    m_shell.emit_event(event, target, payload == args.end() ? nlohmann::json(nullptr) : *payload);
    reply.resolve(nullptr);
}

}  // namespace vessa
