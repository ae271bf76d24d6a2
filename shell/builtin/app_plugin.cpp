#include "builtin/app_plugin.h"

#include "shell.h"

namespace vessa {

AppPlugin::AppPlugin(const Context& context) {
    // Each answer is fixed for the life of the process.
    auto constant = [](nlohmann::json value) {
        return [value = std::move(value)](const InvokeRequest&) -> Result<nlohmann::json> { return value; };
    };
    m_commands.on("version", constant(context.package.version.to_string()))
        .on("name", constant(context.package.name))
        .on("identifier", constant(context.config.identifier))
        .on("vessa_version", constant(kShellVersion))
        // The program is installed from a Debian package.
        .on("bundle_type", constant("deb"))
        // The application raises no events of its own on this platform: a listener never runs.
        .on("register_listener", constant(nullptr))
        .on("remove_listener", constant(nullptr));
}

}  // namespace vessa
