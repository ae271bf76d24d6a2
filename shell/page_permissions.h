#pragma once
// The shell's answers to what pages ask the engine for beyond the web's defaults: the microphone
// for the program's own pages in the main window, and nothing else for anyone. Nobody is asked.
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <string_view>

namespace vessa {

/// The window whose pages may use the microphone (the live session runs there).
inline constexpr std::string_view kMicrophoneWindow = "main";

/// Whether a page in the window `window_label`, showing `page_url`, gets `feature` for a request
/// made by `origin`.
bool grants_feature(std::string_view window_label, const QUrl& page_url, const QUrl& origin,
                    QWebEnginePage::Feature feature);

/// Answers every permission request of `page`, which belongs to the window `window_label`.
void answer_permission_requests(QWebEnginePage* page, const QString& window_label);

}  // namespace vessa
