/*
 * Opens a page's address with the system opener after two checks, the scope and then the syntax.
 * The opening function is fixed at construction, but the scope arrives with setup, and until then
 * every address is refused.
 */
#include "plugins/opener_plugin.h"

#include <QDesktopServices>
#include <QUrl>

#include "bridge/page_scripts.h"
#include "shell.h"

namespace vessa {

OpenerPlugin::OpenerPlugin(Open open) : m_open(std::move(open)) {
    if (!m_open)
        m_open = [](const std::string& url) {
            return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
        };
    m_commands.on("open_url", [this](const InvokeRequest& request) -> Result<nlohmann::json> {
        const auto url = required_arg<std::string>(request.args, "url");
        // The scope decides on the text as the page sent it; the system opener gets exactly that text.
        if (!m_scope || !m_scope->allows(url)) return Error{"Not allowed to open url " + url};
        // Strict parsing does not repair the text, so an address with a raw space in its path
        // fails here.
        if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid()) return Error{"invalid url: " + url};
        if (!m_open(url)) return Error{"the system could not open " + url};
        return nullptr;
    });
    m_commands.unsupported("reveal_item_in_dir");
}

// Only a pointer is kept, so the shell's context must outlive its use here.
void OpenerPlugin::setup(Shell& shell) { m_scope = &shell.context().access.opener_scope(); }

std::string OpenerPlugin::page_script() const { return shell_script(QStringLiteral("link_click.js")).toStdString(); }

}  // namespace vessa
