#pragma once
// The running shell: the application context, the plugins, the web profile and the windows by label.
#include <QIcon>
#include <QObject>
#include <memory>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "plugin.h"

class QWebEngineProfile;

namespace vessa {

class AssetSchemeHandler;
class WebviewWindow;

class Shell : public QObject {
    Q_OBJECT
public:
    Shell(Context context, std::vector<std::unique_ptr<Plugin>> plugins);
    ~Shell() override;

    const Context& context() const { return m_context; }
    QWebEngineProfile* profile() const { return m_profile; }
    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return m_plugins; }

    /// Sets the plugins up and creates every declared window whose `create` is set.
    Result<void> start();
    /// Creates a window; a label that is already in use is refused.
    Result<WebviewWindow*> create_window(const WindowOptions& options);
    /// The windows in the order they were created.
    const std::vector<WebviewWindow*>& windows() const { return m_windows; }
    WebviewWindow* window(const QString& label) const;
    /// Delivers the exit event to the plugins.
    void deliver_exit();

signals:
    void window_created(vessa::WebviewWindow* window);
    void window_destroyed(const QString& label);
    /// The last window is gone.
    void last_window_destroyed();

private:
    Context m_context;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    QWebEngineProfile* m_profile = nullptr;
    AssetSchemeHandler* m_scheme_handler = nullptr;
    QIcon m_icon;
    std::vector<WebviewWindow*> m_windows;
};

}  // namespace vessa
