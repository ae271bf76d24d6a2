#include "plugins/dialog_plugin.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>

#include "shell.h"
#include "webview_window.h"

namespace vessa {
namespace {

QString text_of(const std::optional<std::string>& value, const QString& fallback) {
    return value ? QString::fromStdString(*value) : fallback;
}

Result<QMessageBox::Icon> icon_of(const std::optional<std::string>& kind) {
    if (!kind || *kind == "info") return QMessageBox::Information;
    if (*kind == "warning") return QMessageBox::Warning;
    if (*kind == "error") return QMessageBox::Critical;
    return Error{"invalid argument `kind`: expected \"info\", \"warning\" or \"error\""};
}

// Room a window manager's title bar takes besides the title: the window icon, three buttons and
// padding. Qt leaves only 50 px, and window managers then cut the title short.
constexpr int kTitleBarControls = 160;

// Makes `box` at least as wide as its title needs in a title bar (title bars use a bold font), so
// the window manager shows the title whole; the text then wraps to that width.
void fit_title(QMessageBox& box) {
    QFont title_font = box.font();
    title_font.setBold(true);
    int width = QFontMetrics(title_font).horizontalAdvance(box.windowTitle()) + kTitleBarControls;
    if (const QScreen* screen = box.screen()) width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// "Images (*.png *.jpg)" for every {name, extensions} filter.
Result<QStringList> filters_of(const nlohmann::json& args) {
    QStringList out;
    const auto filters = optional_arg<nlohmann::json>(args, "filters");
    if (!filters) return out;
    if (!filters->is_array()) return Error{"invalid argument `filters`: expected an array"};
    for (const auto& filter : *filters) {
        if (!filter.is_object()) return Error{"invalid argument `filters`: expected {name, extensions} objects"};
        const auto name = required_arg<std::string>(filter, "name");
        const auto extensions = required_arg<nlohmann::json>(filter, "extensions");
        if (!extensions.is_array()) return Error{"invalid argument `extensions`: expected an array"};
        QStringList patterns;
        for (const auto& extension : extensions) {
            if (!extension.is_string()) return Error{"invalid argument `extensions`: expected strings"};
            patterns << QStringLiteral("*.") + QString::fromStdString(extension.get<std::string>());
        }
        out << QString::fromStdString(name) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    }
    return out;
}

// The page script: the browser's blocking alert and confirm become native dialogs of the shell.
constexpr char kPageScript[] = R"js(
(() => {
  const internals = window.__VESSA_INTERNALS__;
  if (!internals) return;
  window.alert = (message) => internals.invoke('plugin:dialog|message', { message: String(message ?? '') });
  window.confirm = (message) => internals.invoke('plugin:dialog|confirm', { message: String(message ?? '') });
})();
)js";

}  // namespace

std::string DialogPlugin::page_script() const { return kPageScript; }

DialogPlugin::DialogPlugin() {
    auto box = [this](const InvokeRequest& request, const Reply& reply) { return message_box(request, reply); };
    auto file = [this](const InvokeRequest& request, const Reply& reply) { return file_dialog(request, reply); };
    m_commands.on_reply("message", box)
        .on_reply("ask", box)
        .on_reply("confirm", box)
        .on_reply("open", file)
        .on_reply("save", file);
}

Result<void> DialogPlugin::message_box(const InvokeRequest& request, const Reply& reply) {
    const nlohmann::json& args = request.args;
    const auto message = required_arg<std::string>(args, "message");
    const auto icon = icon_of(optional_arg<std::string>(args, "kind"));
    if (!icon) return icon.error();
    const auto ok_label = optional_arg<std::string>(args, "okLabel");
    const auto cancel_label = optional_arg<std::string>(args, "cancelLabel");
    const std::string& command = request.command;

    QWidget* parent = m_shell ? m_shell->window(request.window_label) : nullptr;
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A message only informs: it stays above its window without blocking it, so the user can still
    // close that window (and the box goes with it). A question holds its window until answered.
    const bool modal = command != "message";
    box->setWindowModality(!modal ? Qt::NonModal : parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(icon.value());
    box->setWindowTitle(text_of(optional_arg<std::string>(args, "title"), QCoreApplication::applicationName()));
    // Page text is never markup: as rich text a page could show a clickable link to any address,
    // which the system would then open past the opener's rules.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(message));
    fit_title(*box);

    QPushButton* accept = nullptr;
    if (command == "message") {
        accept = box->addButton(text_of(ok_label, QStringLiteral("Ok")), QMessageBox::AcceptRole);
    } else {
        const bool ask = command == "ask";
        accept = box->addButton(text_of(ok_label, ask ? QStringLiteral("Yes") : QStringLiteral("Ok")),
                                QMessageBox::AcceptRole);
        auto* reject = box->addButton(text_of(cancel_label, ask ? QStringLiteral("No") : QStringLiteral("Cancel")),
                                      QMessageBox::RejectRole);
        box->setEscapeButton(reject);
    }
    box->setDefaultButton(accept);
    // Closing the box any other way (Escape, the title bar) answers as the cancel button would.
    QObject::connect(box, &QMessageBox::finished, box, [box, accept, reply, command] {
        if (command == "message")
            reply.resolve(nullptr);
        else
            reply.resolve(box->clickedButton() == accept);
    });
    // open() would make the box window-modal whatever was set.
    if (modal)
        box->open();
    else
        box->show();
    return {};
}

Result<void> DialogPlugin::file_dialog(const InvokeRequest& request, const Reply& reply) {
    const nlohmann::json& args = request.args;
    const bool save = request.command == "save";
    const QString title = text_of(optional_arg<std::string>(args, "title"), QString());
    const QString default_path = text_of(optional_arg<std::string>(args, "defaultPath"), QString());
    const bool directory = !save && optional_arg<bool>(args, "directory").value_or(false);
    const bool multiple = !save && optional_arg<bool>(args, "multiple").value_or(false);
    const auto filters = filters_of(args);
    if (!filters) return filters.error();

    QWidget* parent = m_shell ? m_shell->window(request.window_label) : nullptr;
    auto* dialog = new QFileDialog(parent, title, default_path);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(save       ? QFileDialog::AnyFile
                            : multiple ? QFileDialog::ExistingFiles
                                       : QFileDialog::ExistingFile);
    }
    if (!filters.value().isEmpty()) dialog->setNameFilters(filters.value());

    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply, multiple](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty()) return reply.resolve(nullptr);
        if (!multiple) return reply.resolve(chosen.front().toStdString());
        nlohmann::json paths = nlohmann::json::array();
        for (const QString& path : chosen) paths.push_back(path.toStdString());
        reply.resolve(paths);
    });
    dialog->open();
    return {};
}

}  // namespace vessa
