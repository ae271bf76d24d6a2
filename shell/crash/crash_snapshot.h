#pragma once

#include <array>
#include <atomic>
#include <string>
#include <string_view>

namespace crash {

// Text prepared in advance for a signal handler, which may neither allocate nor take locks.
//
// Two buffers: publish() fills the one not in use and then switches; freeze() (from the handler)
// stops all further switching and returns the current one. A publish() that had already started
// writes only into the other buffer, so the handler never reads memory that is being changed.
class CrashSnapshot {
public:
    // Callers serialise publish() among themselves. Not for signal handlers.
    void publish(std::string text);
    // Async-signal-safe. Empty if nothing was published yet.
    std::string_view freeze() noexcept;

private:
    std::array<std::string, 2> m_buffers;
    std::atomic<int> m_active{-1};
    std::atomic<bool> m_frozen{false};
};

}  // namespace crash
