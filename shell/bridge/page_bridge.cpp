#include "bridge/page_bridge.h"

#include <QWebEnginePage>

#include "bridge/command_router.h"
#include "core/bridge_message.h"

namespace vessa {
namespace {

// Bridges that got messages since the last page call was handled, each once, in the order they got
// their first one (some may have sent them meanwhile). Main thread only.
std::vector<QPointer<PageBridge>>& waiting() {
    static std::vector<QPointer<PageBridge>> bridges;
    return bridges;
}

}  // namespace

PageBridge::PageBridge(QString window_label, QWebEnginePage* page, CommandRouter* router, QObject* parent)
    : QObject(parent), m_label(std::move(window_label)), m_page(page), m_router(router) {}

std::string PageBridge::page_url() const { return m_page ? m_page->url().toString().toStdString() : std::string(); }

void PageBridge::send(const std::string& text) {
    if (m_outbox.empty()) {
        m_outbox.push_back('[');
        if (!m_waiting) {
            m_waiting = true;
            waiting().emplace_back(this);
        }
        // Messages that no page call causes go out on the next turn of the event loop.
        QMetaObject::invokeMethod(this, &PageBridge::flush, Qt::QueuedConnection);
    } else {
        m_outbox += ',';
    }
    m_outbox += text;
}

void PageBridge::flush() {
    if (m_outbox.empty()) return;  // already sent
    m_outbox += ']';
    const QString batch = QString::fromStdString(m_outbox);
    m_outbox.clear();
    emit deliver(batch);
}

void PageBridge::post(const QStringList& messages) {
    // The bridge may go while a call runs (a window destroying itself is deleted later, never now).
    // The bridge script sends no more than a batch's worth of calls at a time (or one call): the calls
    // past that in a post are refused unread, so that one post holds this thread no longer than
    // reading one message does.
    const auto cap = qsizetype(kMaxBridgeBatchBytes);
    qsizetype read = 0;
    std::size_t calls = 0;
    for (const QString& message : messages) {
        if (calls == kMaxBridgeBatchCalls) {
            m_router->refuse_unread(
                *this, message,
                "too many calls at once: at most " + std::to_string(kMaxBridgeBatchCalls) + " calls per batch");
            continue;
        }
        if (read > 0 && message.size() > cap - read) {
            m_router->refuse_unread(*this, message,
                                    "too many calls at once: at most " + std::to_string(cap) + " bytes per batch");
            continue;
        }
        read += message.size();
        ++calls;
        m_router->dispatch(*this, message);
    }
    // What the calls caused (answers, events for other windows) need not wait for another turn of
    // the event loop: a caption relayed by the main window reaches the overlays one turn sooner.
    flush_all();
}

void PageBridge::flush_all() {
    std::vector<QPointer<PageBridge>> bridges;
    bridges.swap(waiting());
    for (const auto& bridge : bridges) {
        if (!bridge) continue;
        bridge->m_waiting = false;
        bridge->flush();
    }
}

void PageBridge::attach() { emit attached(); }

}  // namespace vessa
