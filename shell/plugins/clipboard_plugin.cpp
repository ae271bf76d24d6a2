#include "plugins/clipboard_plugin.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vessa {

bool ClipboardPlugin::handles(std::string_view command) const {
    return command == "write_text" || command == "read_text" || command == "clear";
}

void ClipboardPlugin::invoke(const InvokeRequest& request, Reply reply) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return reply.reject("clipboard: not available");
    if (request.command == "write_text") {
        const auto text = required_arg<std::string>(request.args, "text");
        (void)optional_arg<std::string>(request.args, "label");
        clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
        return reply.resolve(nullptr);
    }
    if (request.command == "read_text") return reply.resolve(clipboard->text(QClipboard::Clipboard).toStdString());
    clipboard->clear(QClipboard::Clipboard);
    reply.resolve(nullptr);
}

}  // namespace vessa
