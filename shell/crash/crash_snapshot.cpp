/*
 * Switches prepared text between two buffers through one atomic index, stored only after the new
 * text is in place; once frozen, later publishes return early.
 */
#include "crash/crash_snapshot.h"

namespace crash {

void CrashSnapshot::publish(std::string text) {
    if (m_frozen.load()) return;
    const int next = m_active.load() == 0 ? 1 : 0;
    m_buffers[static_cast<std::size_t>(next)] = std::move(text);
    m_active.store(next);
}

std::string_view CrashSnapshot::freeze() noexcept {
    m_frozen.store(true);
    const int active = m_active.load();
    if (active < 0) return {};
    return m_buffers[static_cast<std::size_t>(active)];
}

}  // namespace crash
