#include "shell_builder.h"

#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "asset_scheme_handler.h"
#include "builtin/app_plugin.h"
#include "builtin/event_plugin.h"
#include "builtin/webview_plugin.h"
#include "builtin/window_plugin.h"
#include "drawing_path_choice.h"
#include "shell.h"

namespace vessa {
namespace {

// Qt reports some start failures (no display, no platform plugin) as fatal messages and aborts
// right after; while the shell starts they are turned into the caller's start failure instead.
std::function<void(const std::string&)>* g_fatal_start = nullptr;
QtMessageHandler g_previous_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && g_fatal_start && *g_fatal_start) (*g_fatal_start)(message.toStdString());
    if (g_previous_handler)
        g_previous_handler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

ShellBuilder::ShellBuilder() = default;
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

ShellBuilder& ShellBuilder::on_fatal_start(std::function<void(const std::string&)> handler) {
    m_fatal_start = std::move(handler);
    return *this;
}

std::unique_ptr<Shell> ShellBuilder::build(Context context) {
    auto shell = std::make_unique<Shell>(std::move(context));
    // The shell's own commands come first; the registered plugins cannot take their names.
    shell->add_builtin(std::make_unique<AppPlugin>(shell->context()));
    shell->add_builtin(std::make_unique<EventPlugin>(*shell));
    shell->add_builtin(std::make_unique<WebviewPlugin>(*shell));
    shell->add_builtin(std::make_unique<WindowPlugin>(*shell));
    for (auto& plugin : m_plugins) shell->add_plugin(std::move(plugin));
    m_plugins.clear();
    return shell;
}

Result<void> ShellBuilder::run(Context context) {
    if (!context.assets.get("/index.html")) return Error{"the embedded files hold no main page"};

    g_fatal_start = &m_fatal_start;
    g_previous_handler = qInstallMessageHandler(message_handler);

    AssetSchemeHandler::register_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationDomain(QString::fromStdString(context.config.identifier));
    QCoreApplication::setApplicationName(QString::fromStdString(context.config.product_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(context.config.version));
    // The program takes no arguments of its own; Qt gets only the program name.
    static int argc = 1;
    static char name[] = "parlando";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QString::fromStdString(context.config.identifier));
    choose_drawing_path();

    int exit_code = 0;
    {
        std::unique_ptr<Shell> shell = build(std::move(context));
        QObject::connect(
            shell.get(), &Shell::last_window_destroyed, app.get(), [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
        if (auto started = shell->start(); !started) return started.error();
        g_fatal_start = nullptr;
        exit_code = app->exec();
        shell->deliver_exit();
    }
    // The web engine writes what the pages stored (web storage, its own settings) to disk only when
    // it is shut down in order, which happens with the application object.
    app.reset();
    // The event loop ends the process: nothing of start-up runs after this, and whatever start-up
    // still holds (the crash-reporting handle) is deliberately not torn down.
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace vessa
