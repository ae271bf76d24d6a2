/*
 * Lets pages listen for named events and raise them. Each handler validates its arguments, then
 * calls the shell's event bus with the caller's label as the request carries it, not as the
 * arguments claim it. The two emit commands share raise(), which resolves the reply itself once
 * the event is published.
 */
#include "builtin/event_plugin.h"

#include "core/bridge_message.h"
#include "shell.h"

namespace vessa {
namespace {

// Throws ArgumentError for a malformed name, so callers can use the returned name without another
// check.
std::string event_name(const nlohmann::json& args) {
    auto event = required_arg<std::string>(args, "event");
    if (!valid_event_name(event))
        throw ArgumentError("invalid argument `event`: event names hold only letters, digits, '-', '/', ':' and '_'");
    return event;
}

Result<EventTarget> event_target(const nlohmann::json& args) {
    return EventTarget::from_json(required_arg<nlohmann::json>(args, "target"));
}

}  // namespace

EventPlugin::EventPlugin(Shell& shell) : m_shell(shell) {
    m_commands
        .on("listen",
            [this](const InvokeRequest& request) -> Result<nlohmann::json> {
                const auto& args = request.args;
                auto event = event_name(args);
                auto target = event_target(args);
                if (!target) return target.error();
                auto handler = required_arg<std::uint64_t>(args, "handler");
                // The id is checked before anything is registered, so a refused handler leaves no
                // listener behind.
                if (handler == 0 || handler > kMaxCallbackId)
                    throw ArgumentError("invalid argument `handler`: not a callback id");
                // This check reads the target, so it must come before take() hands the target over
                // to the bus below.
                if (auto allowed = m_shell.window_scope().check_listen(request.window_label, *target); !allowed)
                    return allowed.error();
                return m_shell.events().listen(request.window_label, std::move(event), target.take(), handler);
            })
        .on("unlisten",
            [this](const InvokeRequest& request) -> Result<nlohmann::json> {
                auto event = event_name(request.args);
                auto id = required_arg<std::uint64_t>(request.args, "eventId");
                // The caller's label goes along with the event name and the id, so the bus is told
                // whose listener to remove.
                m_shell.events().unlisten(request.window_label, event, id);
                return nullptr;
            })
        .on_reply("emit",
                  [this](const InvokeRequest& request, const Reply& reply) -> Result<void> {
                      return raise(request, reply, false);
                  })
        .on_reply("emit_to", [this](const InvokeRequest& request, const Reply& reply) -> Result<void> {
            return raise(request, reply, true);
        });
}

// With `to_target` set, a `target` argument is required and parsed; otherwise the event goes to
// EventTarget::any() and a `target` in the arguments is not looked at.
Result<void> EventPlugin::raise(const InvokeRequest& request, const Reply& reply, bool to_target) {
    const auto& args = request.args;
    auto event = event_name(args);
    // The shell's own window events come only from the shell, so a page cannot close another window
    // by faking its close request.
    for (const char* own :
         {window_event::kCloseRequested, window_event::kFocus, window_event::kBlur, window_event::kDestroyed})
        if (event == own) throw ArgumentError("event `" + event + "` is raised only by the shell");
    Result<EventTarget> target = to_target ? event_target(args) : EventTarget::any();
    if (!target) return target.error();
    // The payload goes on as the page wrote it: the shell never reads it, and listeners see the
    // members in the sender's order.
    const auto payload = member_text(request.args_text, "payload");
    // The limit counts bytes of the JSON text as written, including quotes, escapes and inner
    // spaces, not the length of the decoded value.
    if (payload && payload->size() > kMaxEventPayloadBytes)
        return Error{"event payload too large: " + std::to_string(payload->size()) + " bytes, at most " +
                     std::to_string(kMaxEventPayloadBytes)};
    // A missing payload is published as the JSON text `null`, so the bus gets valid JSON either
    // way.
    m_shell.events().publish(event, *target, request.window_label, payload ? *payload : std::string_view("null"));
    reply.resolve(nullptr);
    return {};
}

}  // namespace vessa
