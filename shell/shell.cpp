#include "shell.h"

#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>

#include "asset_scheme_handler.h"
#include "webview_window.h"

namespace vessa {

Shell::Shell(Context context, std::vector<std::unique_ptr<Plugin>> plugins)
    : m_context(std::move(context)), m_plugins(std::move(plugins)) {
    // One profile for every window, kept in memory only: everything the user chooses lives in the
    // store files, not in the engine's storage.
    m_profile = new QWebEngineProfile(this);
    m_scheme_handler = new AssetSchemeHandler(m_context.assets, this);
    m_profile->installUrlSchemeHandler(kAssetScheme, m_scheme_handler);
    // Pages read the system's whole list of preferred languages, not just the first.
    m_profile->setHttpAcceptLanguage(QLocale::system().uiLanguages().join(','));
    m_profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);

    const Icon& icon = m_context.default_window_icon;
    if (icon.rgba.size() == size_t(icon.width) * icon.height * 4 && icon.width > 0) {
        QImage image(icon.rgba.data(), int(icon.width), int(icon.height), int(icon.width * 4), QImage::Format_RGBA8888);
        m_icon = QIcon(QPixmap::fromImage(image.copy()));
    }
}

Shell::~Shell() {
    // Windows hold pages of the profile; they go first.
    for (WebviewWindow* w : std::vector<WebviewWindow*>(m_windows)) delete w;
}

Result<void> Shell::start() {
    for (auto& plugin : m_plugins) plugin->setup(*this);
    for (const auto& options : m_context.config.windows) {
        if (!options.create) continue;
        auto created = create_window(options);
        if (!created) return created.error();
    }
    return {};
}

WebviewWindow* Shell::window(const QString& label) const {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](WebviewWindow* w) { return w->label() == label; });
    return it == m_windows.end() ? nullptr : *it;
}

Result<WebviewWindow*> Shell::create_window(const WindowOptions& options) {
    const QString label = QString::fromStdString(options.label);
    if (window(label)) return Error{"a webview with label `" + options.label + "` already exists"};
    auto* w = new WebviewWindow(options, m_profile, m_icon);
    m_windows.push_back(w);
    connect(w, &QObject::destroyed, this, [this, w, label] {
        m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
        emit window_destroyed(label);
        if (m_windows.empty()) emit last_window_destroyed();
    });
    for (auto& plugin : m_plugins) plugin->window_created(*w);
    w->show_as_declared();
    emit window_created(w);
    return w;
}

void Shell::deliver_exit() {
    for (auto& plugin : m_plugins) plugin->exit();
}

}  // namespace vessa
