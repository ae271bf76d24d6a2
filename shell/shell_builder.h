#pragma once
// Collects the plugins and runs the shell with a finished context: the builder puts the shell
// together from its built-in command sets and the registered plugins.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "plugin.h"

namespace vessa {

class Shell;

class ShellBuilder {
public:
    ShellBuilder();
    ~ShellBuilder();
    ShellBuilder(ShellBuilder&&) noexcept;
    ShellBuilder& operator=(ShellBuilder&&) noexcept;

    ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return m_plugins; }
    /// A shell with the built-in command sets and the registered plugins, which it takes over; not
    /// started. Needs the application object.
    std::unique_ptr<Shell> build(Context context);

    /// Called instead of returning when the platform layer reports a fatal error while the shell
    /// starts (for example, no display); it must not return.
    ShellBuilder& on_fatal_start(std::function<void(const std::string&)> handler);

    /// Builds the application, sets the plugins up, opens the declared windows and runs the event
    /// loop. When the loop ends the plugins get the exit event and the process ends with the loop's
    /// exit code: this returns only when the shell could not be built or started.
    Result<void> run(Context context);

private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::function<void(const std::string&)> m_fatal_start;
};

}  // namespace vessa
