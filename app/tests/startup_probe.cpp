// A copy of the program's start-up in which one step can be made to fail, for the start-up tests.
//   startup_probe MODE [CRASH_REPORTING_ADDRESS]
// MODE: bad-dsn | no-thread | bad-stack | context-panic | shell-fail
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "startup.h"

namespace {
parlando::StartupSteps g_steps;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    g_steps = parlando::default_steps();
    if (argc > 2) g_steps.crash_reporting_address = argv[2];
    if (mode == "bad-dsn") {
        g_steps.crash_reporting_address = "https://not-a-key@/";
    } else if (mode == "no-thread") {
        // The system is out of threads.
        g_steps.run_on_thread = [](const char*, std::size_t, std::function<void()>) { return EAGAIN; };
    } else if (mode == "bad-stack") {
        // The real thread start, asked for a stack the system refuses to set up.
        g_steps.run_on_thread = [real = g_steps.run_on_thread](const char* name, std::size_t,
                                                               std::function<void()> body) {
            return real(name, 1, std::move(body));
        };
    } else if (mode == "context-panic") {
        g_steps.create_context = []() -> vessa::Context {
            throw std::runtime_error("called `Result::unwrap()` on an `Err` value: injected");
        };
    } else if (mode == "shell-fail") {
        g_steps.run = [](vessa::ShellBuilder&, vessa::Context) -> vessa::Result<void> {
            return vessa::Error{"injected"};
        };
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    return parlando::process_entry(argc, argv, [] { parlando::run_shell_with(g_steps); });
}
