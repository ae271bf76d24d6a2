#pragma once
// What the shell does with a page's console lines, the engine's own notices among them (a failed
// WebSocket writes its whole address there): they go to the program's output, as the engine would
// write them, with every secret in them masked first. Masking takes time a page controls, so it runs
// on a thread of its own, and each page may have only so many lines waiting for it.
#include <QString>
#include <QWebEnginePage>
#include <memory>

#include "secret_mask.h"

namespace vessa {

/// The longest console line the program writes out; the rest of a longer one is cut off.
inline constexpr qsizetype kMaxConsoleLineChars = 16 * 1024;
/// How many of one page's lines may wait to be masked and written; the page's further lines are
/// dropped until they are written, and counted in one notice.
inline constexpr int kMaxPendingConsoleLines = 64;

/// Writes a page's console line to the program's output under the category "js", masked, at once.
void log_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                         const QString& source_id);

struct PendingConsoleLines;

/// One page's console: its lines are masked and written in order on the console thread, and the
/// caller never waits for that.
class PageConsole {
public:
    PageConsole();
    ~PageConsole();
    PageConsole(const PageConsole&) = delete;
    PageConsole& operator=(const PageConsole&) = delete;

    void write(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
               const QString& source_id);

private:
    std::shared_ptr<PendingConsoleLines> m_pending;
};

}  // namespace vessa
