/*
 * Filters, shortens, masks and writes the console lines of pages, with the masking done off the
 * caller's thread. PageConsole::write drops unwritten levels, cuts the text and posts it to the
 * single ConsoleThread, whose loop hands each line to log_console_message. The queue and the
 * per-page counters share one mutex, which is released while a line is masked and written.
 */
#include "console_messages.h"

#include <QLoggingCategory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vessa {

// Held by the page's console and by each of its queued lines, so the counters outlive a page that
// closes with lines still waiting. Read and changed only under ConsoleThread's mutex.
struct PendingConsoleLines {
    // Includes the line being written at the moment, since it is counted off only afterwards.
    int waiting = 0;
    int dropped = 0;
};

namespace {

// The engine's own category and threshold: warnings and errors are written, information is not.
const QLoggingCategory& js_category() {
    static const QLoggingCategory category("js", QtWarningMsg);
    return category;
}

bool is_written(QWebEnginePage::JavaScriptConsoleMessageLevel level) {
    const QLoggingCategory& category = js_category();
    return level == QWebEnginePage::InfoMessageLevel      ? category.isInfoEnabled()
           : level == QWebEnginePage::WarningMessageLevel ? category.isWarningEnabled()
                                                          : category.isCriticalEnabled();
}

struct ConsoleLine {
    std::shared_ptr<PendingConsoleLines> page;
    QWebEnginePage::JavaScriptConsoleMessageLevel level;
    QString message;
    int line_number;
    QString source_id;
};

/// The one thread that masks and writes every page's console lines, in the order they came.
class ConsoleThread {
public:
    static ConsoleThread& instance() {
        static ConsoleThread thread;
        return thread;
    }

    void post(ConsoleLine line) {
        {
            const std::lock_guard lock(m_mutex);
            if (line.page->waiting >= kMaxPendingConsoleLines) {
                ++line.page->dropped;
                return;
            }
            ++line.page->waiting;
            m_lines.push_back(std::move(line));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        m_wake.notify_one();
    }

    // Blocks until the queue is drained, because the loop ends only once it is empty.
    ~ConsoleThread() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    ConsoleThread(const ConsoleThread&) = delete;
    ConsoleThread& operator=(const ConsoleThread&) = delete;

private:
    ConsoleThread() {
        // Made first, so it outlives this thread's last lines at exit.
        js_category();
        // Started in the body, when the mutex, the queue and the flag that run() uses are already
        // built.
        m_thread = std::thread([this] { run(); });
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_lines.empty(); });
            // Woken with nothing queued means stopping; lines still queued at that point are
            // written first.
            if (m_lines.empty()) return;
            const ConsoleLine line = std::move(m_lines.front());
            m_lines.pop_front();
            lock.unlock();
            log_console_message(line.level, line.message, line.line_number, line.source_id);
            lock.lock();
            // Drops are reported once the page has nothing left waiting. With 64 lines waiting and
            // 10 more posted, the notice after the 64th says 10, and the count starts again from
            // 0.
            const int dropped = --line.page->waiting == 0 ? std::exchange(line.page->dropped, 0) : 0;
            if (dropped == 0) continue;
            lock.unlock();
            const QMessageLogger logger(nullptr, 0, nullptr, js_category().categoryName());
            logger.warning().noquote() << dropped
                                       << "console lines of a page were dropped unwritten: it wrote them "
                                          "faster than they could be masked";
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<ConsoleLine> m_lines;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace

void log_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                         const QString& source_id) {
    if (!is_written(level)) return;
    const QLoggingCategory& category = js_category();
    // Cut before masking, which bounds the work one line can cause.
    QString text = mask_secrets(message.left(kMaxConsoleLineChars));
    if (message.size() > kMaxConsoleLineChars) text += QStringLiteral("…");
    // Kept in a local because the logger stores only the pointer to these bytes.
    const QByteArray file = mask_secrets(source_id.left(kMaxConsoleLineChars)).toUtf8();
    const QMessageLogger logger(file.constData(), line_number, nullptr, category.categoryName());
    if (level == QWebEnginePage::InfoMessageLevel)
        logger.info().noquote() << text;
    else if (level == QWebEnginePage::WarningMessageLevel)
        logger.warning().noquote() << text;
    else
        logger.critical().noquote() << text;
}

PageConsole::PageConsole() : m_pending(std::make_shared<PendingConsoleLines>()) {}
PageConsole::~PageConsole() = default;

void PageConsole::write(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                        const QString& source_id) {
    // Lines the output leaves out take no place in the queue.
    if (!is_written(level)) return;
    // Cut here, so that a long line is not copied whole to wait.
    const QString text = message.size() > kMaxConsoleLineChars ? message.left(kMaxConsoleLineChars + 1) : message;
    // The text may hold one character over the limit, which tells log_console_message that it was
    // cut: a line of 20000 characters waits as 16385 and is written as 16384 plus the ellipsis.
    ConsoleThread::instance().post({m_pending, level, text, line_number, source_id.left(kMaxConsoleLineChars)});
}

}  // namespace vessa
