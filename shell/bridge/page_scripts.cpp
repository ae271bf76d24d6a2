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
    static const QString bootstrap = shell_script(QStringLiteral("bootstrap.js"));
    const nlohmann::json metadata = {{"label", window_label.toStdString()}};
    return QStringLiteral("(function (metadata) {\n") + bootstrap + QStringLiteral("\n})(") +
           QString::fromStdString(to_json_text(metadata)) + QStringLiteral(");\n");
}

QString bridge_world_script() {
    // The web channel's client library and the bridge share one function scope in a world of their
    // own: no page script can reach either, nor the built-ins they use.
    static const QString channel_library = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    static const QString bridge = shell_script(QStringLiteral("bridge_world.js"));
    // The shell's limits, so that the bridge refuses what the shell would, before it crosses.
    const nlohmann::json metadata = {{"maxMessageBytes", kMaxBridgeMessageBytes},
                                     {"maxEventPayloadBytes", kMaxEventPayloadBytes},
                                     {"maxBatchCalls", kMaxBridgeBatchCalls},
                                     {"maxBatchBytes", kMaxBridgeBatchBytes}};
    return QStringLiteral("(function (metadata) {\n") + channel_library + QStringLiteral("\n;\n") + bridge +
           QStringLiteral("\n})(") + QString::fromStdString(to_json_text(metadata)) + QStringLiteral(");\n");
}

}  // namespace vessa
