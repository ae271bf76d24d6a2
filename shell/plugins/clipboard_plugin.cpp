/*
 * Runs a page's text reads, writes and clears against the system clipboard. The constructor fills
 * the command table, and each entry goes through with_clipboard, which looks the clipboard up on
 * every call, so no pointer to it is held between requests. A missing clipboard is answered with
 * an error before the handler looks at its arguments.
 */
#include "plugins/clipboard_plugin.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vessa {
namespace {

using ClipboardHandler = std::function<nlohmann::json(QClipboard&, const nlohmann::json& args)>;

CommandHandler with_clipboard(ClipboardHandler handler) {
    return [handler = std::move(handler)](const InvokeRequest& request) -> Result<nlohmann::json> {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return Error{"clipboard: not available"};
        return handler(*clipboard, request.args);
    };
}

}  // namespace

ClipboardPlugin::ClipboardPlugin() {
    m_commands
        .on("write_text", with_clipboard([](QClipboard& clipboard, const nlohmann::json& args) {
                const auto text = required_arg<std::string>(args, "text");
                (void)optional_arg<std::string>(args, "label");
                // The Clipboard mode is the ordinary copy-and-paste buffer; the separate mouse
                // selection of X11 stays untouched.
                clipboard.setText(QString::fromStdString(text), QClipboard::Clipboard);
                return nlohmann::json(nullptr);
            }))
        .on("read_text", with_clipboard([](QClipboard& clipboard, const nlohmann::json&) -> nlohmann::json {
                return clipboard.text(QClipboard::Clipboard).toStdString();
            }))
        .on("clear", with_clipboard([](QClipboard& clipboard, const nlohmann::json&) {
                clipboard.clear(QClipboard::Clipboard);
                return nlohmann::json(nullptr);
            }));
}

}  // namespace vessa
