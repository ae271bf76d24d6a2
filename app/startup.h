#pragma once
// The program's start-up: from the process entry to the shell's event loop.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "shell_builder.h"

namespace parlando {
class CrashReporting;
}

namespace parlando {

/// The crash-reporting release name: package name "@" package version, built once per process.
const std::string& build_release_name();

/// A start-up failure that ends the process with exit code 101. Its message has already been
/// written to the standard error stream when it is thrown.
struct StartupFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The steps of start-up that reach outside the program's own code. The program uses the real ones;
/// test programs swap single steps to make them fail.
struct StartupSteps {
    std::string crash_reporting_address;
    std::function<vessa::Context()> create_context;
    /// Starts `body` on a new thread with the given name and stack size and waits for it: 0, or the
    /// system's error number when the thread could not be created.
    std::function<int(const char* name, std::size_t stack_size, std::function<void()> body)> run_on_thread;
    std::function<vessa::Result<void>(vessa::ShellBuilder&, vessa::Context)> run;
    std::function<void(vessa::ShellBuilder&, CrashReporting*)> register_plugins;
};

StartupSteps default_steps();

/// The start-up sequence with the given steps; in normal operation it never returns.
void run_shell_with(const StartupSteps& steps);
/// The start-up sequence of the program.
void run_shell();
/// Body of the context-creation thread.
vessa::Context context_thread_main(const StartupSteps& steps);
/// Calls run_shell.
void shell_main();
/// Runs `main_routine` on the main thread; a start-up failure (or any escaping error) becomes exit 101.
int process_entry(int argc, char** argv, void (*main_routine)());

/// Registers the ten shell plugins in their fixed order: the nine the pages share, then the credential store.
void register_plugins(vessa::ShellBuilder& builder, CrashReporting* crash);

}  // namespace parlando
