#include "webview_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>

#include "asset_scheme_handler.h"
#include "bridge/page_bridge.h"
#include "bridge/page_scripts.h"
#include "console_messages.h"
#include "core/navigation.h"
#include "core/paint_pacing.h"
#include "page_permissions.h"
#include "window_system.h"

namespace vessa {
namespace {

// Width of the band along the edges of a frameless, resizable window that resizes it.
constexpr int kResizeBorder = 6;
// How often a window that may not be maximized asks for a maximize or full screen to be taken back
// in one burst of state changes, before it leaves that to a window manager that keeps it; and the
// pause in the changes that ends a burst.
constexpr int kMaxTakeBacks = 3;
constexpr int kBurstEndMs = 500;

// One pacing for every window: they share the GUI thread and the display server.
PaintPacing& shared_pacing() {
    static PaintPacing pacing;
    return pacing;
}

// A repaint held this long means the windows show fewer frames than their pages draw.
constexpr auto kSlowDisplay = std::chrono::milliseconds(50);

// Says so once in a while.
void note_slow_display() {
    static PaintPacing::Clock::time_point last_note{};
    const auto now = PaintPacing::Clock::now();
    if (last_note != PaintPacing::Clock::time_point{} && now - last_note < std::chrono::minutes(1)) return;
    last_note = now;
    qInfo("vessa: the display is slower than the windows draw; they show fewer frames so the pages keep running");
}

// A window's page: its top frame stays on the program's own pages, and it opens no other windows.
class WindowPage : public QWebEnginePage {
public:
    WindowPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    void set_start(const QUrl& url) { m_rule = NavigationRule(url.toString().toStdString()); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
        return m_rule.allows(this->url().toString().toStdString(), url.toString().toStdString(), is_main_frame);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // The engine writes failing addresses here whole, a stream's sign-in token included.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                  const QString& source_id) override {
        m_console.write(level, message, line_number, source_id);
    }

private:
    NavigationRule m_rule{std::string()};
    PageConsole m_console;
};

}  // namespace

WebviewWindow::WebviewWindow(const WindowOptions& options, QWebEngineProfile* profile, const QIcon& icon)
    : QWidget(nullptr),
      m_label(QString::fromStdString(options.label)),
      m_options(options),
      m_resizable(options.resizable) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(m_label);
    m_held_repaint.setSingleShot(true);
    // The request goes to the back of the queue, behind the engine's work that came meanwhile.
    connect(&m_held_repaint, &QTimer::timeout, this,
            [this] { QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority); });
    setWindowTitle(QString::fromStdString(options.title));
    setWindowIcon(icon);

    Qt::WindowFlags flags = Qt::Window;
    if (!options.decorations) flags |= Qt::FramelessWindowHint;
    if (options.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (options.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
    if (options.skip_taskbar) flags |= Qt::Tool;
    if (!options.closable) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint;
    setWindowFlags(flags);
    if (options.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new QWebEngineView(this);
    auto* page = new WindowPage(profile, m_view);
    if (options.transparent)
        page->setBackgroundColor(Qt::transparent);
    else if (options.background_color) {
        auto c = *options.background_color;
        page->setBackgroundColor(QColor(c[0], c[1], c[2], c[3]));
    }
    m_view->setPage(page);
    answer_permission_requests(page, m_label);
    // A page may close its own window (window.close()); that is a close request like any other.
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    layout->addWidget(m_view);

    const QSize size(static_cast<int>(options.width), static_cast<int>(options.height));
    resize(size);
    if (options.min_width || options.min_height)
        setMinimumSize(static_cast<int>(options.min_width.value_or(0)),
                       static_cast<int>(options.min_height.value_or(0)));
    if (options.max_width || options.max_height)
        setMaximumSize(static_cast<int>(options.max_width.value_or(QWIDGETSIZE_MAX)),
                       static_cast<int>(options.max_height.value_or(QWIDGETSIZE_MAX)));
    if (!options.resizable) setFixedSize(size);
    if (!options.focusable) setAttribute(Qt::WA_ShowWithoutActivating);

    // Frameless windows that may be resized get resize borders. The web view's input widget is
    // replaced while the page starts, so the presses are watched application-wide.
    if (!options.decorations && options.resizable) qApp->installEventFilter(this);
}

QWebEnginePage* WebviewWindow::page() const { return m_view->page(); }

QUrl WebviewWindow::resolve_url(const std::string& url) {
    const QString text = QString::fromStdString(url);
    QUrl parsed(text);
    if (parsed.isValid() && !parsed.scheme().isEmpty() && parsed.scheme().size() > 1) return parsed;
    QString path = text.startsWith('/') ? text : "/" + text;
    return QUrl(QStringLiteral("%1://%2%3").arg(kAssetScheme, kAssetHost, path));
}

void WebviewWindow::attach_bridge(CommandRouter* router, const QString& scripts) {
    auto* channel = new QWebChannel(this);
    m_bridge = new PageBridge(m_label, page(), router, this);
    channel->registerObject(QStringLiteral("vessa"), m_bridge);
    // The channel lives in the application's world: the page's scripts cannot reach its transport or
    // change the built-ins it writes messages with.
    page()->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    const auto add = [this](const QString& name, QWebEngineScript::ScriptWorldId world, const QString& source) {
        QWebEngineScript script;
        script.setName(name);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(world);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(source);
        page()->scripts().insert(script);
    };
    add(QStringLiteral("vessa-bridge-world"), QWebEngineScript::ApplicationWorld, bridge_world_script());
    add(QStringLiteral("vessa-bridge"), QWebEngineScript::MainWorld, scripts);
}

void WebviewWindow::load() {
    const QUrl url = resolve_url(m_options.url);
    static_cast<WindowPage*>(page())->set_start(url);
    m_view->setUrl(url);
}

void WebviewWindow::show_as_declared() {
    if (m_options.x && m_options.y) {
        move(static_cast<int>(*m_options.x), static_cast<int>(*m_options.y));
    } else if (m_options.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(area.center());
            move(frame.topLeft());
        }
    }
    if (!m_options.visible) return;
    if (m_options.fullscreen)
        showFullScreen();
    else if (m_options.maximized)
        showMaximized();
    else
        show();
    if (m_options.focus && m_options.focusable) {
        raise();
        activateWindow();
    }
}

void WebviewWindow::destroy_now() {
    m_destroying = true;
    close();
}

void WebviewWindow::focus_window() {
    if (!isVisible() || isMinimized() || isActiveWindow()) return;
    raise();
    activateWindow();
}

void WebviewWindow::toggle_maximized() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void WebviewWindow::set_decorated(bool decorated) {
    if (decorated == !(windowFlags() & Qt::FramelessWindowHint)) return;
    const bool shown = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, !decorated);
    if (shown) show();  // changing the flags hides the window
}

// Every repaint of the window's changed parts arrives here as one update request. On a machine that
// draws in software each one waits for the display server to have read the last frame, and many
// translucent windows animating at once keep that server (and the compositor) so busy that the GUI
// thread would spend all its time waiting, the engine's work on it queued behind. So a repaint
// waits its turn in the windows' pacing; what changed meanwhile is drawn with it.
bool WebviewWindow::event(QEvent* event) {
    if (event->type() != QEvent::UpdateRequest) return QWidget::event(event);
    PaintPacing& pacing = shared_pacing();
    const auto start = PaintPacing::Clock::now();
    if (const auto wait = pacing.wait_before_paint(start); wait > PaintPacing::Clock::duration::zero()) {
        if (!m_held_repaint.isActive()) m_held_repaint.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
        if (wait > kSlowDisplay) note_slow_display();
        return true;
    }
    m_held_repaint.stop();
    const bool handled = QWidget::event(event);
    pacing.painted(start, PaintPacing::Clock::now());
    return handled;
}

void WebviewWindow::closeEvent(QCloseEvent* event) {
    if (!m_destroying && !m_retired && m_close_guard && m_close_guard()) {
        event->ignore();
        emit close_requested();
        return;
    }
    event->accept();
    if (!m_retired) {
        m_retired = true;
        emit retiring();
    }
}

void WebviewWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) emit focus_changed(isActiveWindow());
    if (event->type() == QEvent::WindowStateChange && !m_options.maximizable &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        leave_maximized_states_later();
    QWidget::changeEvent(event);
}

bool WebviewWindow::nativeEvent(const QByteArray& event_type, void* message, qintptr* result) {
    // Qt sees no change when only one axis is maximized: the window manager's own state is watched.
    if (!m_options.maximizable && window_system::is_state_change(event_type, message)) leave_maximized_states_later();
    return QWidget::nativeEvent(event_type, message, result);
}

// Motif hints cannot say "no maximize" alone: some window managers then take moving and resizing away
// as well. So the window takes such a state back once it is there. A window manager may refuse and
// write the state again (tiling ones do), and each write comes back here: the window asks a few
// times and then leaves the state to the window manager until the changes pause.
void WebviewWindow::leave_maximized_states_later() {
    if (!m_burst_end) {
        m_burst_end = new QTimer(this);
        m_burst_end->setSingleShot(true);
        m_burst_end->setInterval(kBurstEndMs);
        connect(m_burst_end, &QTimer::timeout, this, [this] { m_take_backs = 0; });
    }
    m_burst_end->start();
    QMetaObject::invokeMethod(
        this,
        [this] {
            constexpr auto kTakenBack = Qt::WindowMaximized | Qt::WindowFullScreen;
            QWindow* handle = windowHandle();
            const bool held =
                (windowState() & kTakenBack) || (handle && window_system::holds_maximized_states(*handle));
            if (!held) {
                m_take_backs = 0;
                return;
            }
            if (m_take_backs >= kMaxTakeBacks) return;
            ++m_take_backs;
            if (windowState() & kTakenBack) setWindowState(windowState() & ~kTakenBack);
            if (handle) window_system::leave_maximized_states(*handle);
        },
        Qt::QueuedConnection);
}

Qt::Edges WebviewWindow::resize_edges(const QPoint& global) const {
    if (isMaximized() || isFullScreen() || (windowFlags() & Qt::FramelessWindowHint) == 0) return {};
    const QPoint p = mapFromGlobal(global);
    Qt::Edges edges;
    if (p.x() < kResizeBorder) edges |= Qt::LeftEdge;
    if (p.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
    if (p.y() < kResizeBorder) edges |= Qt::TopEdge;
    if (p.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
    return edges;
}

bool WebviewWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove) return false;
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const Qt::Edges edges = resize_edges(mouse->globalPosition().toPoint());
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::MouseMove) {
        if (mouse->buttons() != Qt::NoButton) return false;
        if (!edges) {
            if (widget->property("vessa_edge_cursor").toBool()) {
                widget->unsetCursor();
                widget->setProperty("vessa_edge_cursor", false);
            }
            return false;
        }
        const bool diagonal_main = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        const bool diagonal_other = edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
        widget->setCursor(diagonal_main                              ? Qt::SizeFDiagCursor
                          : diagonal_other                           ? Qt::SizeBDiagCursor
                          : (edges & (Qt::LeftEdge | Qt::RightEdge)) ? Qt::SizeHorCursor
                                                                     : Qt::SizeVerCursor);
        widget->setProperty("vessa_edge_cursor", true);
        return false;
    }
    if (mouse->button() != Qt::LeftButton || !edges || !windowHandle()) return false;
    return windowHandle()->startSystemResize(edges);
}

}  // namespace vessa
