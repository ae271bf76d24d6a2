#include "plugins/window_state_plugin.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "files/app_data_path.h"
#include "shell.h"
#include "webview_window.h"

namespace vessa {
namespace {

// How long after a restore the reported moves may still be the window system catching up.
constexpr std::chrono::milliseconds kSettleTime{2000};

// The X window system keeps coordinates in 16 bits; a saved place beyond that is moved to the edge
// of what it can take rather than wrapped around to somewhere unexpected.
constexpr double kMaxCoordinate = 32767;

// The file keeps physical pixels; Qt places widgets in device-independent ones.
int to_logical(double physical, qreal scale) {
    return int(std::lround(std::clamp(physical / scale, -kMaxCoordinate, kMaxCoordinate)));
}
std::int32_t to_physical(int logical, qreal scale) { return std::int32_t(std::lround(logical * scale)); }

std::vector<ScreenRect> monitors() {
    std::vector<ScreenRect> out;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        const qreal scale = screen->devicePixelRatio();
        out.push_back({to_physical(area.x(), scale), to_physical(area.y(), scale),
                       std::uint32_t(std::max(0, to_physical(area.width(), scale))),
                       std::uint32_t(std::max(0, to_physical(area.height(), scale)))});
    }
    return out;
}

ObservedWindow observe(const WebviewWindow& w) {
    const qreal scale = w.devicePixelRatioF();
    return ObservedWindow{
        .width = std::uint32_t(std::max(0, to_physical(w.width(), scale))),
        .height = std::uint32_t(std::max(0, to_physical(w.height(), scale))),
        .x = to_physical(w.pos().x(), scale),
        .y = to_physical(w.pos().y(), scale),
        .maximized = w.isMaximized(),
        .minimized = w.isMinimized(),
        .visible = w.isVisible(),
        .decorated = !(w.windowFlags() & Qt::FramelessWindowHint),
        .fullscreen = w.isFullScreen(),
    };
}

void show_and_focus(WebviewWindow& w) {
    w.show();
    w.raise();
    w.activateWindow();
}

}  // namespace

WindowStatePlugin::WindowStatePlugin(std::optional<std::filesystem::path> file) : m_file(std::move(file)) {}

void WindowStatePlugin::setup(Shell& shell) {
    if (!m_file) {
        if (auto folder = app_data_folder(shell.context().config.identifier))
            m_file = folder.value() / kWindowStateFileName;
    }
    if (m_file) m_cache = load_window_state(*m_file);
    // The shell places and shows a window by its declaration after the plugins have seen it, so the
    // saved state is applied once that is done, or the declaration would undo it.
    connect(&shell, &Shell::window_created, this, [this](WebviewWindow* w) { restore(*w); });
    m_set_up = true;
}

void WindowStatePlugin::window_created(WebviewWindow& window) {
    std::erase_if(m_windows, [](const Tracked& t) { return t.window.isNull(); });
    m_windows.push_back({&window, false});
    window.installEventFilter(this);
}

WindowStatePlugin::Tracked* WindowStatePlugin::tracked(const QObject* window) {
    auto found = std::find_if(m_windows.begin(), m_windows.end(), [&](const Tracked& t) { return t.window == window; });
    return found == m_windows.end() ? nullptr : &*found;
}

void WindowStatePlugin::restore(WebviewWindow& w) {
    Tracked* entry = tracked(&w);
    if (!entry || entry->restored) return;
    const std::string label = w.label().toStdString();
    auto saved = m_cache.find(label);
    if (saved == m_cache.end() || saved->second.is_empty()) {
        m_cache.insert_or_assign(label, first_window_state(observe(w)));
        show_and_focus(w);
        entry->restored = true;
        return;
    }
    const SavedWindowState state = saved->second;
    const qreal scale = w.devicePixelRatioF();
    m_restoring = true;
    w.set_decorated(state.decorated);
    // The size is set before the place: a resize places the window by its inner corner, at the
    // position it has then, while placing the frame keeps the size the window has by then.
    // An entry without an area would make the window vanish; it keeps its declared size. A size
    // beyond all monitors together is no size a user left a window at, and the engine cannot draw
    // one that large (it crashes allocating the surface), so it is cut down to them.
    if (state.width > 0 && state.height > 0) {
        const QSize desktop =
            w.screen() ? w.screen()->virtualGeometry().size() : QSize(int(kMaxCoordinate), int(kMaxCoordinate));
        w.resize(std::min(to_logical(state.width, scale), desktop.width()),
                 std::min(to_logical(state.height, scale), desktop.height()));
    }
    // A place on a monitor that is gone would leave the window out of sight: the system's place
    // is kept then.
    if (on_any_monitor(state, monitors())) {
        const ScreenPoint place = restore_position(state);
        const QPoint corner(to_logical(place.x, scale), to_logical(place.y, scale));
        // The saved place is the frame's corner. The window is already shown and the window
        // manager has not framed it yet, so QWidget::move would put the inner corner there; the
        // native window asks the window manager to place the frame instead.
        if (QWindow* handle = w.windowHandle())
            handle->setFramePosition(corner);
        else
            w.move(corner);
    }
    if (state.maximized) w.setWindowState(w.windowState() | Qt::WindowMaximized);
    w.setWindowState(state.fullscreen ? w.windowState() | Qt::WindowFullScreen
                                      : w.windowState() & ~Qt::WindowFullScreen);
    if (state.visible) show_and_focus(w);
    m_restoring = false;
    entry->restored = true;
    // A window the window manager never puts exactly there (another maximized place, a monitor
    // gone) still gets its moves recorded after a short while.
    entry->settling = true;
    QTimer::singleShot(kSettleTime, this, [this, window = QPointer<WebviewWindow>(&w)] {
        if (Tracked* settled = window ? tracked(window) : nullptr) settled->settling = false;
    });
}

void WindowStatePlugin::refresh(const WebviewWindow& w) {
    auto saved = m_cache.find(w.label().toStdString());
    if (saved != m_cache.end()) refresh_window_state(saved->second, observe(w));
}

bool WindowStatePlugin::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Move && type != QEvent::Close) return false;
    Tracked* entry = tracked(watched);
    if (!entry || !entry->restored) return false;
    auto& w = static_cast<WebviewWindow&>(*watched);
    if (type == QEvent::Close) {
        // Also a request that a page then holds back: the window is as the user left it either way.
        refresh(w);
        return false;
    }
    if (m_restoring || w.isMinimized()) return false;
    auto saved = m_cache.find(w.label().toStdString());
    if (saved == m_cache.end()) return false;
    const qreal scale = w.devicePixelRatioF();
    const std::int32_t x = to_physical(w.pos().x(), scale);
    const std::int32_t y = to_physical(w.pos().y(), scale);
    // The window system confirms the plugin's own moves later, as moves to where the window already
    // is; taking those for moves would lose the place from before maximizing.
    if (saved->second.x == x && saved->second.y == y) {
        entry->settling = false;
        return false;
    }
    if (entry->settling) return false;
    record_move(saved->second, x, y);
    return false;
}

void WindowStatePlugin::exit() {
    // A copy that handed its launch over ends during set-up and never gets here set up; it must
    // not write the running copy's file.
    if (!m_set_up || !m_file) return;
    for (const Tracked& t : m_windows) {
        if (t.window && !t.window->retired() && t.restored) refresh(*t.window);
    }
    // The process ends right after this: a failed write is dropped.
    (void)save_window_state(*m_file, m_cache);
}

}  // namespace vessa
