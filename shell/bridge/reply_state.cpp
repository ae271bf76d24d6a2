/*
 * Routes a page call's answer and its channel messages back to the page that made the call. Reply
 * and Channel are thin handles over one ReplyState: an answer must first claim a one-time flag,
 * while channel messages bypass it and may go before or after the answer. Either way the payload
 * is encoded for a callback id and reaches PageBridge::send on the main thread.
 */
#include "bridge/reply_state.h"

#include <QCoreApplication>
#include <QThread>

#include "bridge/page_bridge.h"
#include "core/bridge_message.h"
#include "plugin.h"

namespace vessa {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Page deliveries happen on the main thread; from elsewhere they are queued there, in order.
void deliver_on_main(const QPointer<PageBridge>& bridge, std::string text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        if (bridge) bridge->send(text);
        return;
    }
    // The bridge is tested inside the queued call because it may be deleted while the text waits.
    QMetaObject::invokeMethod(
        app,
        [bridge, text = std::move(text)] {
            if (bridge) bridge->send(text);
        },
        Qt::QueuedConnection);
}

}  // namespace

ReplyState::ReplyState(QPointer<PageBridge> bridge, std::string key, std::uint64_t callback, std::uint64_t error)
    : m_bridge(std::move(bridge)), m_key(std::move(key)), m_callback(callback), m_error(error) {}

ReplyState::~ReplyState() {
    if (!answered()) answer(false, to_json_text("command " + m_key + " ended without an answer"));
}

void ReplyState::answer(bool ok, const std::string& payload_json) {
    // The exchange lets one caller through when several threads answer at once; the others read
    // true and leave.
    if (m_answered.exchange(true, std::memory_order_acq_rel)) return;
    deliver_on_main(m_bridge, encode_delivery(ok ? m_callback : m_error, payload_json));
}

void ReplyState::deliver(std::uint64_t id, const std::string& payload_json) {
    deliver_on_main(m_bridge, encode_delivery(id, payload_json));
}

// ---- Reply and Channel (declared in plugin.h) ----------------------------------------------------

void Reply::resolve(const nlohmann::json& value) const { m_state->answer(true, to_json_text(value)); }

void Reply::reject(const std::string& message) const { m_state->answer(false, to_json_text(message)); }

bool Reply::answered() const { return m_state->answered(); }

Channel Reply::channel(const nlohmann::json& argument) const {
    Channel channel;
    if (!argument.is_string()) return channel;
    std::string_view text = argument.get_ref<const std::string&>();
    if (text.substr(0, kChannelPrefix.size()) != kChannelPrefix) return channel;
    text.remove_prefix(kChannelPrefix.size());
    // At most sixteen digits keep the number below 10^16, so it cannot overflow 64 bits before the
    // range check. "__CHANNEL__:42" gives id 42.
    if (text.empty() || text.size() > 16) return channel;
    std::uint64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return channel;
        id = id * 10 + std::uint64_t(c - '0');
    }
    if (id == 0 || id > kMaxCallbackId) return channel;
    channel.m_state = m_state;
    channel.m_id = id;
    return channel;
}

void Channel::send(const nlohmann::json& message) const {
    // A channel made from an unusable argument has no state, and its messages are dropped.
    if (m_state) m_state->deliver(m_id, to_json_text(message));
}

}  // namespace vessa
