#include "plugins/app_plugin.h"

#include <array>

#include "shell.h"

namespace vessa {
namespace {

constexpr std::array<std::string_view, 7> kCommands = {"version",       "name",           "identifier",     "vessa_version",
                                                       "bundle_type",   "register_listener", "remove_listener"};

}  // namespace

bool AppPlugin::handles(std::string_view command) const {
    return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

void AppPlugin::invoke(const InvokeRequest& request, Reply reply) {
    const std::string& c = request.command;
    if (c == "version") return reply.resolve(m_context.package.version.to_string());
    if (c == "name") return reply.resolve(m_context.package.name);
    if (c == "identifier") return reply.resolve(m_context.config.identifier);
    if (c == "vessa_version") return reply.resolve(kShellVersion);
    // The program is installed from a Debian package.
    if (c == "bundle_type") return reply.resolve("deb");
    // The application raises no events of its own on this platform: a listener never runs.
    if (c == "register_listener" || c == "remove_listener") return reply.resolve(nullptr);
}

}  // namespace vessa
