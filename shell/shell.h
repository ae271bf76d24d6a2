#pragma once
// The running shell: the application context, the plugins, the web profile, the windows by label,
// the command bridge and the events between pages.
#include <QIcon>
#include <QObject>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "bridge/command_router.h"
#include "bridge/event_bus.h"
#include "bridge/window_scope.h"
#include "core/context.h"
#include "core/result.h"
#include "plugin.h"

class QWebEngineProfile;

namespace vessa {

class AssetSchemeHandler;
class WebviewWindow;

/// The shell layer's own version ("plugin:app|vessa_version").
inline constexpr char kShellVersion[] = "1.0.0";

/// Names of the events the shell raises for a window (the window is the event's target).
namespace window_event {
inline constexpr char kCloseRequested[] = "vessa://close-requested";
inline constexpr char kFocus[] = "vessa://focus";
inline constexpr char kBlur[] = "vessa://blur";
inline constexpr char kDestroyed[] = "vessa://destroyed";
}  // namespace window_event

class Shell : public QObject {
    Q_OBJECT
public:
    explicit Shell(Context context);
    ~Shell() override;

    /// Adds one of the shell's own command sets (app, event, webview, window). They are added before
    /// any registered plugin: the first plugin of a name serves it, so no plugin can take their names.
    void add_builtin(std::unique_ptr<Plugin> plugin);
    /// Registers a plugin: it serves its commands and gets the shell's set-up, window and exit calls.
    void add_plugin(std::unique_ptr<Plugin> plugin);

    const Context& context() const { return m_context; }
    /// The engine profile of windows that are not incognito; none before the first such window.
    QWebEngineProfile* profile() const { return m_profile; }
    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return m_plugins; }
    /// Every plugin that serves commands: the built-in command sets and the registered plugins.
    std::vector<const Plugin*> command_plugins() const { return m_router.plugins(); }

    /// Sets the plugins up and creates every declared window whose `create` is set.
    Result<void> start();
    /// Creates a window; a label that is already in use is refused.
    Result<WebviewWindow*> create_window(const WindowOptions& options);
    /// The open windows in the order they were created (a closed window leaves at once).
    const std::vector<WebviewWindow*>& windows() const { return m_windows; }
    WebviewWindow* window(const QString& label) const;
    WebviewWindow* window(std::string_view label) const;
    /// Delivers the exit event to the plugins.
    void deliver_exit();

    /// Runs `hook` right before restart() starts the new copy: a plugin gives up there what the new
    /// copy must take over (the single-instance guard).
    void before_restart(std::function<void()> hook);
    /// Starts a new copy of the program, then ends this one with exit code 0 through the shell's
    /// normal end (the plugins' exit event runs). Main thread. An error when no copy could be
    /// started; this copy then goes on running.
    Result<void> restart();

    /// The listeners of every page; what it publishes reaches the listeners' windows.
    EventBus& events() { return m_events; }
    /// Which windows each page may act on.
    const WindowScope& window_scope() const { return m_window_scope; }

signals:
    void window_created(vessa::WebviewWindow* window);
    void window_destroyed(const QString& label);
    /// The last window is gone.
    void last_window_destroyed();

private:
    void retire(WebviewWindow* window);
    /// The profile a window with `options` lives in: the persistent one, or for an incognito
    /// window one that keeps nothing on disk; each is made on first use.
    QWebEngineProfile* profile_for(const WindowOptions& options);
    QString page_scripts(const QString& label) const;

    Context m_context;
    std::vector<std::unique_ptr<Plugin>> m_core_plugins;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    CommandRouter m_router;
    EventBus m_events;
    WindowScope m_window_scope;
    QString m_plugin_scripts;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineProfile* m_incognito_profile = nullptr;
    AssetSchemeHandler* m_scheme_handler = nullptr;
    QIcon m_icon;
    std::vector<WebviewWindow*> m_windows;
    std::vector<std::function<void()>> m_before_restart;
};

}  // namespace vessa
