#pragma once
// What the shell does with a page's console lines, the engine's own notices among them (a failed
// WebSocket writes its whole address there): they go to the program's output, as the engine would
// write them, with every secret in them masked first.
#include <QString>
#include <QWebEnginePage>

namespace vessa {

/// The longest console line the program writes out; the rest of a longer one is cut off.
inline constexpr qsizetype kMaxConsoleLineChars = 16 * 1024;

/// `text` with secrets replaced by "[Filtered]": values of keys named like secrets (`token=…`,
/// `"client_secret": {…}`, `Authorization: Bearer …`), JWTs, issued and service keys, key-like runs
/// and e-mail addresses. URL and JSON-string encodings are undone before matching; a text with
/// nothing to mask comes back as it was.
QString mask_secrets(const QString& text);

/// Writes a page's console line to the program's output under the category "js", masked.
void log_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                         const QString& source_id);

}  // namespace vessa
