/*
 * Ends or restarts the program on a page's request; "exit" answers through the reply itself, while
 * "restart" returns its result and needs the shell stored by setup.
 */
#include "plugins/process_plugin.h"

#include <QCoreApplication>

#include "program.h"
#include "shell.h"

namespace vessa {

ProcessPlugin::ProcessPlugin() {
    m_commands.on_reply("exit", [](const InvokeRequest& request, const Reply& reply) -> Result<void> {
        const auto code = optional_arg<std::int32_t>(request.args, "code").value_or(0);
        // The answer goes out before the event loop stops.
        reply.resolve(nullptr);
        // exit() only tells the event loop to stop, so this handler still returns normally.
        QCoreApplication::exit(code);
        return {};
    });
    m_commands.on("restart", [this](const InvokeRequest&) -> Result<nlohmann::json> {
        if (!m_shell) return Error{"the process plugin is not set up"};
        if (auto restarted = m_shell->restart(); !restarted) return restarted.error();
        return nullptr;
    });
}

void ProcessPlugin::setup(Shell& shell) {
    m_shell = &shell;
    program_path();
}

}  // namespace vessa
