#include "bridge/page_bridge.h"

#include <QWebEnginePage>

#include "bridge/command_router.h"

namespace vessa {

PageBridge::PageBridge(QString window_label, QWebEnginePage* page, CommandRouter* router, QObject* parent)
    : QObject(parent), m_label(std::move(window_label)), m_page(page), m_router(router) {}

std::string PageBridge::page_url() const { return m_page ? m_page->url().toString().toStdString() : std::string(); }

void PageBridge::send(const std::string& text) {
    if (m_outbox.empty()) {
        m_outbox = "[";
        QMetaObject::invokeMethod(this, &PageBridge::flush, Qt::QueuedConnection);
    } else {
        m_outbox += ',';
    }
    m_outbox += text;
}

void PageBridge::flush() {
    m_outbox += ']';
    const QString batch = QString::fromStdString(m_outbox);
    m_outbox.clear();
    emit deliver(batch);
}

void PageBridge::post(const QStringList& messages) {
    // The bridge may go while a call runs (a window destroying itself is deleted later, never now).
    for (const QString& message : messages) m_router->dispatch(*this, message);
}

void PageBridge::attach() { emit attached(); }

}  // namespace vessa
