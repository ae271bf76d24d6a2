#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "build_settings.h"
#include "crash_reporting.h"
#include "startup.h"

namespace parlando {
namespace {

constexpr char kContextThreadName[] = "generated vessa context creation";
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

void write_error(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

struct ThreadStart {
    std::function<void()> body;
};

void* thread_trampoline(void* arg) {
    static_cast<ThreadStart*>(arg)->body();
    return nullptr;
}

// 0, or the error number of the first call that failed.
int run_on_pthread(const char* name, std::size_t stack_size, std::function<void()> body) {
    pthread_attr_t attr;
    if (int error = pthread_attr_init(&attr); error != 0) return error;
    int error = pthread_attr_setstacksize(&attr, stack_size);
    ThreadStart start{std::move(body)};
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attr, thread_trampoline, &start);
    pthread_attr_destroy(&attr);
    if (error != 0) return error;
    // The kernel keeps 15 characters of a thread's name.
    char short_name[16] = {};
    std::strncpy(short_name, name, sizeof short_name - 1);
    pthread_setname_np(thread, short_name);
    pthread_join(thread, nullptr);
    return 0;
}

}  // namespace

StartupSteps default_steps() {
    StartupSteps steps;
    steps.crash_reporting_address = kCrashReportingAddress;
    steps.create_context = [] { return vessa::create_context(); };
    steps.run_on_thread = run_on_pthread;
    steps.run = [](vessa::ShellBuilder& builder, vessa::Context context) { return builder.run(std::move(context)); };
    steps.register_plugins = register_plugins;
    return steps;
}

vessa::Context context_thread_main(const StartupSteps& steps) { return steps.create_context(); }

void run_shell_with(const StartupSteps& steps) {
    // 1. The release name.
    const std::string& release = build_release_name();

    // 2. Crash reporting first, so that everything after it is covered.
    auto crash = CrashReporting::start(steps.crash_reporting_address, release);
    if (!crash) {
        write_error("invalid value for DSN");
        throw StartupFailure("invalid value for DSN");
    }

    // A failure from here on is recorded as a crash report; closing `crash` on the way out (stack
    // unwinding) gives pending reports up to its shutdown time-out to be delivered.
    auto fail = [&](const std::string& message) {
        write_error(message);
        crash->record_fatal(message);
        throw StartupFailure(message);
    };

    // 3, 4. The shell builder and its plugins, in their fixed order.
    vessa::ShellBuilder builder;
    steps.register_plugins(builder, crash.get());

    // 5. The application context, built on a thread of its own with a large stack.
    std::optional<vessa::Context> context;
    std::string panic;
    const int thread_error = steps.run_on_thread(kContextThreadName, kContextThreadStack, [&] {
        try {
            context = context_thread_main(steps);
        } catch (const std::exception& e) {
            panic = e.what();
        } catch (...) {
            panic = "unknown error";
        }
        if (!context && panic.empty()) panic = "no context";
    });
    if (thread_error != 0) fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(thread_error)));
    if (!context) {
        write_error("thread '" + std::string(kContextThreadName) + "' panicked:\n" + panic);
        const std::string message = "the generated Vessa `Context` panicked during creation";
        write_error(message);
        crash->record_fatal(panic + "\n" + message);
        // Ends at once: the report of this failure is not waited for.
        std::_Exit(101);
    }

    // 6. Run the shell. It ends the process itself when its event loop ends.
    // Qt reports some start failures from inside its own code, where unwinding is not allowed.
    builder.on_fatal_start([&](const std::string& detail) {
        const std::string message = "error while running vessa application: " + detail;
        write_error(message);
        crash->record_fatal(message);
        crash.reset();
        std::_Exit(101);
    });
    auto ran = steps.run(builder, std::move(*context));
    if (!ran) fail("error while running vessa application: " + ran.error().message);
    fail("error while running vessa application: the event loop returned");
}

void run_shell() { run_shell_with(default_steps()); }

void shell_main() { run_shell(); }

int process_entry(int, char**, void (*main_routine)()) {
    try {
        main_routine();
    } catch (const StartupFailure&) {
        return 101;  // the message is already on the error stream
    } catch (const std::exception& e) {
        write_error(e.what());
        return 101;
    }
    return 0;
}

}  // namespace parlando
