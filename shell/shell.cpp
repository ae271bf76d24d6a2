/*
 * Ties plugins, web profiles, windows and page events together. Plugins go to the router as they
 * are added; start() then sets up the registered ones, gathers their page scripts and opens the
 * declared windows. create_window() gives each window the joined scripts and turns its signals
 * into events on the bus, and retire() takes the window out again. Plugins must be added before
 * start(), which goes through them once.
 */
#include "shell.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>

#include "asset_scheme_handler.h"
#include "bridge/page_bridge.h"
#include "bridge/page_scripts.h"
#include "core/bridge_message.h"
#include "program.h"
#include "web_profile.h"
#include "webview_window.h"

namespace vessa {

// The router and the window scope are built from m_context, not from the moved-from parameter;
// this needs m_context declared before both in the class.
Shell::Shell(Context context) : m_context(std::move(context)), m_router(m_context), m_window_scope(m_context.access) {
    m_events.set_hears_other_windows(
        [this](std::string_view owner) { return m_window_scope.acts_on_any_window(owner); });
    // The bus knows listeners by window label, so a delivery for a window that is gone finds null
    // here and is dropped.
    m_events.set_deliver([this](const std::string& owner, std::uint64_t handler, const std::string& message) {
        if (WebviewWindow* w = window(owner)) w->bridge()->send(encode_delivery(handler, message));
    });
    m_scheme_handler = new AssetSchemeHandler(m_context.assets, this);

    const Icon& icon = m_context.default_window_icon;
    // A 32 by 32 icon needs 32 * 32 * 4 = 4096 bytes. The width test keeps out an empty icon,
    // whose 0 bytes would match 0 * 0 * 4.
    if (icon.rgba.size() == size_t(icon.width) * icon.height * 4 && icon.width > 0) {
        QImage image(icon.rgba.data(), int(icon.width), int(icon.height), int(icon.width * 4), QImage::Format_RGBA8888);
        // QImage only borrows the bytes it is given; copy() makes an image that owns its pixels.
        m_icon = QIcon(QPixmap::fromImage(image.copy()));
    }
}

Shell::~Shell() {
    // Windows hold pages of the profile; they go first, without telling anyone.
    for (WebviewWindow* w : std::vector<WebviewWindow*>(m_windows)) {
        // Otherwise the deletion would reach retire(), which publishes events and may emit
        // last_window_destroyed() from a shell being destroyed.
        disconnect(w, nullptr, this, nullptr);
        delete w;
    }
}

// Kept apart from m_plugins, the built-in sets get no setup(), page script, window or exit call.
void Shell::add_builtin(std::unique_ptr<Plugin> plugin) {
    m_router.add(*plugin);
    m_core_plugins.push_back(std::move(plugin));
}

void Shell::add_plugin(std::unique_ptr<Plugin> plugin) {
    m_router.add(*plugin);
    m_plugins.push_back(std::move(plugin));
}

Result<void> Shell::start() {
    for (auto& plugin : m_plugins) plugin->setup(*this);
    // A second pass, so every setup() has run before the first page_script() is asked for.
    for (auto& plugin : m_plugins) {
        const std::string script = plugin->page_script();
        // The function wrapper keeps one script's top-level names from clashing with another's,
        // and the leading semicolon ends whatever statement came before.
        if (!script.empty()) m_plugin_scripts += "\n;(() => {\n" + QString::fromStdString(script) + "\n})();\n";
    }
    for (const auto& options : m_context.config.windows) {
        if (!options.create) continue;
        auto created = create_window(options);
        if (!created) return created.error();
    }
    return {};
}

QWebEngineProfile* Shell::profile_for(const WindowOptions& options) {
    QWebEngineProfile*& profile = options.incognito ? m_incognito_profile : m_profile;
    if (profile) return profile;
    // Made with the first window that needs it, after the plugins are set up: a second copy that
    // hands its launch over never gets here and leaves the running copy's engine data alone.
    profile = options.incognito ? create_in_memory_profile(this)
                                : create_persistent_profile(m_context.config.identifier, this);
    profile->installUrlSchemeHandler(kAssetScheme, m_scheme_handler);
    // Pages read the system's whole list of preferred languages, not just the first.
    profile->setHttpAcceptLanguage(QLocale::system().uiLanguages().join(','));
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    return profile;
}

WebviewWindow* Shell::window(const QString& label) const {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](WebviewWindow* w) { return w->label() == label; });
    return it == m_windows.end() ? nullptr : *it;
}

WebviewWindow* Shell::window(std::string_view label) const {
    return window(QString::fromUtf8(label.data(), qsizetype(label.size())));
}

QString Shell::page_scripts(const QString& label) const {
    static const QString drag = shell_script(QStringLiteral("drag.js"));
    return bridge_script(label) + QStringLiteral("\n;") + drag + m_plugin_scripts;
}

Result<WebviewWindow*> Shell::create_window(const WindowOptions& options) {
    const QString label = QString::fromStdString(options.label);
    if (window(label)) return Error{"a webview with label `" + options.label + "` already exists"};
    auto* w = new WebviewWindow(options, profile_for(options), m_icon);
    w->attach_bridge(&m_router, page_scripts(label));
    // Listed before the plugins are told and the page loads, so lookups by label already find it.
    m_windows.push_back(w);
    const std::string name = options.label;

    // A page that listens for this window's close request decides about the close itself.
    w->set_close_guard([this, name] { return m_events.has_listener(window_event::kCloseRequested, name); });
    connect(w, &WebviewWindow::close_requested, this,
            [this, name] { m_events.publish(window_event::kCloseRequested, EventTarget::window(name), name); });
    connect(w, &WebviewWindow::focus_changed, this, [this, name](bool focused) {
        m_events.publish(focused ? window_event::kFocus : window_event::kBlur, EventTarget::window(name), name);
    });
    // A new document in the window: the callbacks of the previous one are gone with it.
    connect(w->bridge(), &PageBridge::attached, this, [this, name] { m_events.drop_owner(name); });
    connect(w, &WebviewWindow::retiring, this, [this, w] { retire(w); });
    // Covers a window deleted without `retiring`; after both signals the second retire() finds
    // nothing and returns.
    connect(w, &QObject::destroyed, this, [this, w] { retire(w); });

    for (auto& plugin : m_plugins) plugin->window_created(*w);
    w->load();
    w->show_as_declared();
    emit window_created(w);
    return w;
}

// Reads objectName() because that belongs to QObject and still exists when `destroyed` is emitted,
// unlike the WebviewWindow part. Erasing first makes a repeated call harmless and hides the window
// from lookups by the slots that follow.
void Shell::retire(WebviewWindow* w) {
    auto it = std::find(m_windows.begin(), m_windows.end(), w);
    if (it == m_windows.end()) return;
    m_windows.erase(it);
    // `w` may be half destroyed here (QObject::destroyed): only its label is read, from the list copy.
    const QString label = w->objectName();
    const std::string name = label.toStdString();
    // Dropped before kDestroyed is published, so the dead window's own listeners are not called.
    m_events.drop_owner(name);
    m_events.publish(window_event::kDestroyed, EventTarget::window(name), name);
    emit window_destroyed(label);
    if (m_windows.empty()) emit last_window_destroyed();
}

void Shell::before_restart(std::function<void()> hook) { m_before_restart.push_back(std::move(hook)); }

// The hooks run in the order added and are not undone when no copy starts. exit() only asks the
// event loop to end, so this still returns; ShellBuilder::run() delivers the exit event
// afterwards.
Result<void> Shell::restart() {
    for (const auto& hook : m_before_restart) hook();
    if (auto started = start_program_copy(); !started) return started;
    QCoreApplication::exit(0);
    return {};
}

void Shell::deliver_exit() {
    for (auto& plugin : m_plugins) plugin->exit();
}

}  // namespace vessa
