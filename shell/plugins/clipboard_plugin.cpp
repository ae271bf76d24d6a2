#include "plugins/clipboard_plugin.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vessa {
namespace {

using ClipboardHandler = std::function<void(QClipboard&, const nlohmann::json& args, const Reply& reply)>;

CommandHandler with_clipboard(ClipboardHandler handler) {
    return [handler = std::move(handler)](const InvokeRequest& request, const Reply& reply) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return reply.reject("clipboard: not available");
        handler(*clipboard, request.args, reply);
    };
}

}  // namespace

ClipboardPlugin::ClipboardPlugin() {
    m_commands
        .on("write_text", with_clipboard([](QClipboard& clipboard, const nlohmann::json& args, const Reply& reply) {
                const auto text = required_arg<std::string>(args, "text");
                (void)optional_arg<std::string>(args, "label");
                clipboard.setText(QString::fromStdString(text), QClipboard::Clipboard);
                reply.resolve(nullptr);
            }))
        .on("read_text", with_clipboard([](QClipboard& clipboard, const nlohmann::json&, const Reply& reply) {
                reply.resolve(clipboard.text(QClipboard::Clipboard).toStdString());
            }))
        .on("clear", with_clipboard([](QClipboard& clipboard, const nlohmann::json&, const Reply& reply) {
                clipboard.clear(QClipboard::Clipboard);
                reply.resolve(nullptr);
            }));
}

}  // namespace vessa
