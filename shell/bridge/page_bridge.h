#pragma once
// The one object a page's web channel publishes ("vessa"). Each page has its own, so whatever arrives
// here comes from that page: the shell knows the caller from the transport, not from the message.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QWebEnginePage;

namespace vessa {

class CommandRouter;

class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(QString window_label, QWebEnginePage* page, CommandRouter* router, QObject* parent = nullptr);

    const QString& window_label() const { return m_label; }
    /// The page's current address (checked on every call: a page that navigated keeps its transport).
    std::string page_url() const;
    /// Sends one shell -> page message (JSON text). Messages sent during one turn of the event loop
    /// reach the page together, in order, as one JSON array; those that a page's calls cause go out
    /// as soon as the calls are handled.
    void send(const std::string& text);

    /// Calls from the page: encoded invoke messages, handled in order.
    Q_INVOKABLE void post(const QStringList& messages);
    /// The page's bridge script connected: a new document runs in this window.
    Q_INVOKABLE void attach();

signals:
    void deliver(const QString& message);
    void attached();

private:
    void flush();
    /// Sends what every page's outbox holds now.
    static void flush_all();

    std::string m_outbox;    // "[" + messages joined by "," while a flush is pending
    bool m_waiting = false;  // listed for the flush after the next page call
    QString m_label;
    QPointer<QWebEnginePage> m_page;
    CommandRouter* m_router;
};

}  // namespace vessa
