#pragma once

#include "crash/crash_snapshot.h"

#include <atomic>
#include <csignal>
#include <string>
#include <string_view>

namespace crash {

// Records the one fatal crash a process can have: a fatal signal (SIGSEGV, SIGABRT, SIGBUS,
// SIGFPE, SIGILL) or std::terminate (an uncaught exception). Nothing can be sent over the network
// at that point, so it writes a crash record (see crash_record.h) for the next start to send.
//
// The record's first line is prepared while the process is healthy (publish()); the handler adds
// the second line and then lets the signal take its course, so the exit status still shows it.
class FatalRecorder {
public:
    // `record_path`: where the record goes; `event_id`: the id its event will have.
    FatalRecorder(std::string record_path, std::string event_id);
    ~FatalRecorder();
    FatalRecorder(const FatalRecorder&) = delete;
    FatalRecorder& operator=(const FatalRecorder&) = delete;

    const std::string& event_id() const noexcept { return m_event_id; }

    // Replaces the prepared first line. Callers serialise publish() among themselves.
    void publish(std::string header_line);

    // Installs the signal handlers (on an alternate stack for this thread) and the terminate
    // handler, with this recorder as their target. Handlers of another recorder are taken over.
    void install();
    // Puts back the handlers that were there before, if this recorder is still the target.
    void uninstall();

    // Takes the right to record the process's fatal crash: false if another path already has it
    // (a second crashing thread, or the terminate handler's own abort()).
    bool claim() noexcept;
    // Marks the record written, releasing handlers that wait for it.
    void finish() noexcept;

    // Signal handler side (async-signal-safe).
    void record_signal(int signal_number, const siginfo_t* info, const void* context) noexcept;
    void wait_until_finished() noexcept;
    // Terminate handler side: writes the prepared line and `detail_line`.
    void record_detail(std::string_view detail_line) noexcept;

private:
    int open_record() const noexcept;

    std::string m_record_path;
    std::string m_event_id;
    CrashSnapshot m_snapshot;
    std::atomic<bool> m_claimed{false};
    std::atomic<bool> m_finished{false};
};

}  // namespace crash
