#include "bridge/page_scripts.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include "core/bridge_message.h"

namespace vessa {
namespace {

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

QString shell_script(const QString& name) { return read_resource(QStringLiteral(":/vessa/js/") + name); }

QString bridge_script(const QString& window_label) {
    // The web channel's client library and the bootstrap share one function scope, so neither
    // QWebChannel nor the bootstrap's helpers reach the page's global scope.
    static const QString channel_library = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    static const QString bootstrap = shell_script(QStringLiteral("bootstrap.js"));
    // The shell's limits, so that the page refuses what the shell would, before it crosses.
    const nlohmann::json metadata = {{"label", window_label.toStdString()},
                                     {"maxMessageBytes", kMaxBridgeMessageBytes},
                                     {"maxEventPayloadBytes", kMaxEventPayloadBytes}};
    return QStringLiteral("(function (metadata) {\n") + channel_library + QStringLiteral("\n;\n") + bootstrap +
           QStringLiteral("\n})(") + QString::fromStdString(to_json_text(metadata)) + QStringLiteral(");\n");
}

}  // namespace vessa
