#pragma once
// What a Reply and its Channels share: where the answer goes, and whether it has been given.
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <string>

namespace vessa {

class PageBridge;

class ReplyState {
public:
    ReplyState(QPointer<PageBridge> bridge, std::string key, std::uint64_t callback, std::uint64_t error);
    /// Rejects a call that nobody answered.
    ~ReplyState();
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;

    /// Answers once (later answers are dropped): `payload_json` to the resolve or the reject callback.
    void answer(bool ok, const std::string& payload_json);
    bool answered() const { return m_answered.load(std::memory_order_acquire); }
    /// Delivers a message to page function `id` (a channel). Any thread.
    void deliver(std::uint64_t id, const std::string& payload_json);
    const std::string& key() const { return m_key; }

private:
    QPointer<PageBridge> m_bridge;
    std::string m_key;
    std::uint64_t m_callback;
    std::uint64_t m_error;
    std::atomic<bool> m_answered{false};
};

}  // namespace vessa
