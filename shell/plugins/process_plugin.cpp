#include "plugins/process_plugin.h"

#include <QCoreApplication>

#include "program.h"
#include "shell.h"

namespace vessa {

ProcessPlugin::ProcessPlugin() {
    m_commands.on("exit", [](const InvokeRequest& request, const Reply& reply) {
        const auto code = optional_arg<std::int32_t>(request.args, "code").value_or(0);
        reply.resolve(nullptr);
        QCoreApplication::exit(code);
    });
    m_commands.on("restart", [this](const InvokeRequest&, const Reply& reply) {
        if (!m_shell) return reply.reject("the process plugin is not set up");
        if (auto restarted = m_shell->restart(); !restarted) return reply.reject(restarted.error().message);
        reply.resolve(nullptr);
    });
}

void ProcessPlugin::setup(Shell& shell) {
    m_shell = &shell;
    program_path();
}

}  // namespace vessa
