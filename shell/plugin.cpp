/*
 * Keeps a plugin's commands in one map and answers calls from it. Handlers that return a value are
 * wrapped into the replying form, so run() deals with a single kind; an empty handler marks an
 * unsupported command.
 */
#include "plugin.h"

namespace vessa {

CommandTable& CommandTable::on(std::string name, CommandHandler handler) {
    // Checked before wrapping, since the lambda below is never empty and would make the command
    // look supported.
    if (!handler) throw std::logic_error("command `" + name + "` has no handler");
    return add(std::move(name),
               [handler = std::move(handler)](const InvokeRequest& request, const Reply& reply) -> Result<void> {
                   auto answer = handler(request);
                   if (!answer) return answer.error();
                   reply.resolve(answer.value());
                   return {};
               });
}

CommandTable& CommandTable::on_reply(std::string name, ReplyingHandler handler) {
    if (!handler) throw std::logic_error("command `" + name + "` has no handler");
    return add(std::move(name), std::move(handler));
}

CommandTable& CommandTable::unsupported(std::string name) { return add(std::move(name), ReplyingHandler{}); }

CommandTable& CommandTable::add(std::string name, ReplyingHandler handler) {
    // emplace leaves an existing entry untouched. The name is copied, not moved, because the
    // message still needs it.
    if (!m_entries.emplace(name, std::move(handler)).second)
        throw std::logic_error("command `" + name + "` is declared twice");
    return *this;
}

bool CommandTable::supports(std::string_view name) const {
    auto it = m_entries.find(name);
    return it != m_entries.end() && it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const auto& [name, handler] : m_entries) out.push_back(name);
    return out;
}

void CommandTable::run(const InvokeRequest& request, const Reply& reply) const {
    auto it = m_entries.find(request.command);
    if (it == m_entries.end()) return reply.reject("unknown command " + request.command);
    if (!it->second) return reply.reject("command " + request.command + " is not supported");
    Result<void> served;
    try {
        // Only ArgumentError is turned into a refusal here; other exceptions pass on to the
        // caller.
        served = it->second(request, reply);
    } catch (const ArgumentError& e) {
        served = Error{e.what()};
    }
    // Success sends nothing: the handler has answered through the reply or will do so later.
    if (!served) reply.reject(served.error().message);
}

}  // namespace vessa
