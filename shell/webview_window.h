#pragma once
// One window of the program: a top-level widget holding one web view, known to the shell by label.
#include <QTimer>
#include <QWidget>
#include <functional>

#include "core/window_options.h"

class QTimer;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineProfile;

namespace vessa {

class PageBridge;
class CommandRouter;

class WebviewWindow : public QWidget {
    Q_OBJECT
public:
    WebviewWindow(const WindowOptions& options, QWebEngineProfile* profile, const QIcon& icon);

    const QString& label() const { return m_label; }
    const WindowOptions& options() const { return m_options; }
    QWebEngineView* view() const { return m_view; }
    QWebEnginePage* page() const;
    PageBridge* bridge() const { return m_bridge; }

    /// The address a window's `url` option names: a path into the embedded files, or an address.
    static QUrl resolve_url(const std::string& url);

    /// Gives the page its bridge and the scripts that run before the page's own.
    void attach_bridge(CommandRouter* router, const QString& scripts);
    /// Starts loading the window's page.
    void load();
    /// Places and shows the window as its options ask.
    void show_as_declared();

    /// Asks the shell whether a close request is to be held back (a page listens for it).
    void set_close_guard(std::function<bool()> guard) { m_close_guard = std::move(guard); }
    /// Closes the window at once, without a close request.
    void destroy_now();
    /// Whether the window has been closed and is on its way out.
    bool retired() const { return m_retired; }

    /// Brings the window to the front when it is shown, not minimized and not already in front.
    void focus_window();
    void toggle_maximized();
    void set_decorated(bool decorated);
    bool resizable() const { return m_resizable; }

signals:
    /// A close request that a page listens for was held back.
    void close_requested();
    /// The window is closed; it is deleted soon after.
    void retiring();
    void focus_changed(bool focused);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, qintptr* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Qt::Edges resize_edges(const QPoint& global) const;
    /// Takes back, on a window that may not be maximized, every maximize and full screen the window
    /// manager made (from its menu, a key or another program's request); at most kMaxTakeBacks
    /// times per burst of state changes.
    void leave_maximized_states_later();

    QString m_label;
    WindowOptions m_options;
    /// Asks for the repaint that the windows' pacing held back, once its turn comes.
    QTimer m_held_repaint;
    QWebEngineView* m_view = nullptr;
    PageBridge* m_bridge = nullptr;
    std::function<bool()> m_close_guard;
    bool m_destroying = false;
    bool m_retired = false;
    bool m_resizable = true;
    /// Take-backs asked for in this burst of state changes.
    int m_take_backs = 0;
    /// Ends a burst of state changes once they have paused (made on first use).
    QTimer* m_burst_end = nullptr;
};

}  // namespace vessa
