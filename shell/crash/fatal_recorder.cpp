#include "crash/fatal_recorder.h"

#include "crash/crash_record.h"
#include "crash/signal_safe_writer.h"
#include "crash/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <array>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace crash {
namespace {

// ---- process-wide handler state ---------------------------------------------------------------
// Plain data only: signal handlers read it, and nothing here may have work to do at exit.

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kAlternateStackSize = std::size_t{256} * 1024;

std::atomic<FatalRecorder*> g_target{nullptr};
std::mutex g_install_mutex;
bool g_installed = false;
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};
std::terminate_handler g_previous_terminate = nullptr;
void* g_alternate_stack = nullptr;

void on_fatal_signal(int signal_number, siginfo_t* info, void* context);
void on_terminate();

std::size_t signal_index(int signal_number) noexcept {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == signal_number) return i;
    }
    return kFatalSignals.size();
}

// Puts back what was there before us; SIG_IGN would swallow a crash, so that becomes SIG_DFL.
void restore_previous_action(int signal_number) noexcept {
    const std::size_t index = signal_index(signal_number);
    struct sigaction action {};
    if (index < kFatalSignals.size() && g_installed) {
        action = g_previous_actions[index];
    } else {
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_DFL;
    }
    const bool is_ours = (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_fatal_signal;
    if (is_ours || (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)) {
        action = {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_DFL;
    }
    sigaction(signal_number, &action, nullptr);
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (FatalRecorder* recorder = g_target.load()) {
        if (recorder->claim()) {
            recorder->record_signal(signal_number, info, context);
            recorder->finish();
        } else {
            recorder->wait_until_finished();
        }
    }
    restore_previous_action(signal_number);
    errno = saved_errno;
    // The signal is blocked while we run: it is delivered to the restored handler (normally the
    // default action, ending the process with this signal) as soon as we return. A hardware fault
    // would also recur on return, but a signal sent with kill() or raise() would not.
    raise(signal_number);
}

std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = (status == 0 && readable != nullptr) ? readable : name;
    std::free(readable);
    return out;
}

nlohmann::json terminate_detail() {
    std::string type = "std::terminate";
    std::string value = "std::terminate was called without an active exception";
    if (const std::type_info* thrown = abi::__cxa_current_exception_type()) {
        type = demangled(thrown->name());
        value = "uncaught exception";
        if (const auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                value = error.what();
            } catch (...) {
            }
        }
    }
    const auto now = std::chrono::system_clock::now();
    return {
        {"kind", "terminate"},
        {"type", type},
        {"value", value},
        {"timestamp_ms", std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()},
        {"frames", stack_frames(capture_stack(2), true)},
    };
}

void on_terminate() {
    if (FatalRecorder* recorder = g_target.load(); recorder != nullptr && recorder->claim()) {
        try {
            recorder->record_detail(crash_record_detail(terminate_detail()));
        } catch (...) {
        }
        recorder->finish();
    }
    // The previous handler (normally the one printing "terminate called after throwing ...")
    // ends with abort(); our SIGABRT handler then finds the record claimed and only passes it on.
    if (g_previous_terminate != nullptr && g_previous_terminate != on_terminate) g_previous_terminate();
    std::abort();
}

std::uintptr_t interrupted_address(const void* context) noexcept {
    if (context == nullptr) return 0;
    const auto* user_context = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(user_context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(user_context->uc_mcontext.pc);
#else
    (void)user_context;
    return 0;
#endif
}

void use_alternate_stack() {
    // A stack overflow leaves no stack for the handler; give this thread a spare one. It is never
    // freed: a handler may run on it until the very end of the process.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    if (g_alternate_stack == nullptr) {
        void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        g_alternate_stack = memory;
    }
    stack_t alternate{};
    alternate.ss_sp = g_alternate_stack;
    alternate.ss_size = kAlternateStackSize;
    sigaltstack(&alternate, nullptr);
}

}  // namespace

FatalRecorder::FatalRecorder(std::string record_path, std::string event_id)
    : m_record_path(std::move(record_path)), m_event_id(std::move(event_id)) {}

FatalRecorder::~FatalRecorder() { uninstall(); }

void FatalRecorder::publish(std::string header_line) { m_snapshot.publish(std::move(header_line)); }

void FatalRecorder::install() {
    const std::lock_guard lock(g_install_mutex);
    prepare_unwinder();
    use_alternate_stack();
    g_target.store(this);
    if (g_installed) return;

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kFatalSignals) sigaddset(&action.sa_mask, signal_number);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    g_previous_terminate = std::set_terminate(on_terminate);
    g_installed = true;
}

void FatalRecorder::uninstall() {
    const std::lock_guard lock(g_install_mutex);
    FatalRecorder* expected = this;
    if (!g_target.compare_exchange_strong(expected, nullptr) || !g_installed) return;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &g_previous_actions[i], nullptr);
    std::set_terminate(g_previous_terminate);
    g_previous_terminate = nullptr;
    g_installed = false;
}

bool FatalRecorder::claim() noexcept { return !m_claimed.exchange(true); }

void FatalRecorder::finish() noexcept { m_finished.store(true); }

void FatalRecorder::wait_until_finished() noexcept {
    // Another thread is writing the record; give it a few seconds before the signal ends us.
    const timespec pause{0, 10'000'000};
    for (int i = 0; i < 500 && !m_finished.load(); ++i) nanosleep(&pause, nullptr);
}

int FatalRecorder::open_record() const noexcept {
    return ::open(m_record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void FatalRecorder::record_signal(int signal_number, const siginfo_t* info, const void* context) noexcept {
    const std::string_view header = m_snapshot.freeze();
    if (header.empty()) return;
    const int fd = open_record();
    if (fd < 0) return;
    SignalSafeWriter::write_all(fd, header);

    std::array<void*, 64> frames{};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    // Leave out this handler and the signal trampoline: start at the interrupted instruction.
    const std::uintptr_t pc = interrupted_address(context);
    int first = 0;
    bool pc_found = false;
    for (int i = 0; pc != 0 && i < count && !pc_found; ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]) == pc) {
            first = i;
            pc_found = true;
        }
    }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);

    SignalSafeWriter line;
    line.append(R"({"kind":"signal","signal":)");
    line.append_decimal(signal_number);
    line.append(R"(,"code":)");
    line.append_decimal(info != nullptr ? info->si_code : 0);
    if (info != nullptr && (signal_number == SIGSEGV || signal_number == SIGBUS)) {
        line.append(R"(,"fault_address":")");
        line.append_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        line.append("\"");
    }
    line.append(R"(,"timestamp_ms":)");
    line.append_decimal(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
    line.append(R"(,"frames":[)");
    bool comma = false;
    if (pc != 0 && !pc_found) {
        // The unwinder did not pass through the interrupted instruction: put it first by hand and
        // keep all unwound frames after it.
        line.append("\"");
        line.append_hex(pc);
        line.append("\"");
        comma = true;
    }
    for (int i = first; i < count; ++i) {
        if (comma) line.append(",");
        line.append("\"");
        line.append_hex(reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]));
        line.append("\"");
        comma = true;
    }
    line.append("]}\n");
    SignalSafeWriter::write_all(fd, line.text());
    ::close(fd);
}

void FatalRecorder::record_detail(std::string_view detail_line) noexcept {
    const std::string_view header = m_snapshot.freeze();
    if (header.empty()) return;
    const int fd = open_record();
    if (fd < 0) return;
    SignalSafeWriter::write_all(fd, header);
    SignalSafeWriter::write_all(fd, detail_line);
    ::close(fd);
}

}  // namespace crash
