// A small program for the fatal-crash tests: starts the client, then ends in the way its first
// argument asks.
//
//   parlando_crash_child <mode> <dsn> <database folder>
//
// It prints "sid <session id>" first, so the test can match the session it reports later.
#include "crash/client.h"

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

[[noreturn]] void throw_uncaught() { throw std::runtime_error("boom from the child"); }

void write_through_null() {
    volatile int* volatile pointer = nullptr;
    *pointer = 42;
}

// Recursion the compiler cannot turn into a loop: each frame keeps a live buffer.
int recurse_forever(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)  // never: the stack runs out first
        return 0;
    return recurse_forever(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <mode> <dsn> <database folder>\n", argv[0]);
        return 2;
    }
    // Crashing on purpose: no core files.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    const std::string mode = argv[1];
    crash::ClientOptions options;
    options.dsn = argv[2];
    options.release = "orvale@0.1.0";
    options.database_path = argv[3];
    auto started = crash::init(options);
    if (!started) {
        std::puts(started.error().message.c_str());
        return 3;
    }
    crash::ClientHandle handle = std::move(started).value();
    std::printf("sid %s\n", handle->session_id().c_str());
    std::fflush(stdout);
    handle->add_breadcrumb({{"category", "test"}, {"message", "before the crash"}});

    if (mode == "segv") {
        write_through_null();
    } else if (mode == "thread-segv") {
        std::thread([] { write_through_null(); }).join();
    } else if (mode == "stack-overflow") {
        // On this thread's alternate signal stack the handler still has room to run.
        std::printf("%d\n", recurse_forever(0));
    } else if (mode == "raise-segv") {
        std::raise(SIGSEGV);
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "terminate") {
        throw_uncaught();
    } else if (mode == "fatal-exit") {
        // A failure that ends the process at once, without waiting for delivery.
        handle->capture_fatal("the context could not be built");
        std::_Exit(101);
    } else if (mode == "fatal-close") {
        handle->capture_fatal("unable to create thread with 8MiB stack");
        handle.close();
        return 101;
    } else if (mode == "exit-alive") {
        // A normal end from inside an event loop: the handle is never dropped.
        handle->capture_message(crash::Level::Error, "still on its way");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(0);
    } else if (mode == "underscore-exit-alive") {
        handle->capture_message(crash::Level::Error, "still on its way");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        _exit(0);
    } else if (mode == "close") {
        handle->capture_message(crash::Level::Info, "closing normally");
        handle.close();
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
