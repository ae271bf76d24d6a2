#pragma once
// One window of the program: a top-level widget holding one web view, known to the shell by label.
#include <QWidget>

#include "core/window_options.h"

class QWebEngineView;
class QWebEnginePage;
class QWebEngineProfile;

namespace vessa {

class WebviewWindow : public QWidget {
    Q_OBJECT
public:
    WebviewWindow(const WindowOptions& options, QWebEngineProfile* profile, const QIcon& icon);

    const QString& label() const { return m_label; }
    const WindowOptions& options() const { return m_options; }
    QWebEngineView* view() const { return m_view; }
    QWebEnginePage* page() const;

    /// The address a window's `url` option names: a path into the embedded files, or an address.
    static QUrl resolve_url(const std::string& url);

    /// Places and shows the window as its options ask.
    void show_as_declared();

private:
    QString m_label;
    WindowOptions m_options;
    QWebEngineView* m_view = nullptr;
};

}  // namespace vessa
