#include "console_messages.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <array>

namespace vessa {
namespace {

const QString kFiltered = QStringLiteral("[Filtered]");
// A value URL-encoded inside JSON inside an address, and so on.
constexpr int kDecodeRounds = 4;

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

const std::array<Rule, 7>& rules() {
    static const std::array<Rule, 7> list{{
        // key=value, "key": value, key: {…} where the key's name ends in a secret word; a value is
        // quoted, a JSON object or array (walked whole), or runs to the next separator.
        {QRegularExpression(
             R"(((?:^|[^A-Za-z0-9_-])["']?[A-Za-z0-9_-]*(?:token|secret|password|passwd|pwd|key|authorization|cookie|credentials|jwt)["']?\s*[:=]\s*))"
             R"((?!"?\[Filtered\])(?:(?:Bearer|Basic)\s+)?)"
             R"((?:(?<nest>\{(?:[^{}"]|"(?:[^"\\]|\\.)*"|(?&nest))*\}|\[(?:[^\[\]"]|"(?:[^"\\]|\\.)*"|(?&nest))*\]))"
             R"(|"(?:[^"\\]|\\.)*"|'[^']*'|[^\s,;&}"'\]]+))",
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1[Filtered]")},
        {QRegularExpression(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)", QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1 [Filtered]")},
        // JWT-shaped: base64url parts, the first a JSON header ("eyJ" is the start of '{"').
        {QRegularExpression(R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}(?:\.[A-Za-z0-9_-]*)?)"), kFiltered},
        // Ephemeral keys of the realtime speech service, and service keys by their usual prefixes.
        {QRegularExpression(R"(\b(?:ek|sk|pk|rk)[-_](?:[A-Za-z0-9]+[-_])?[A-Za-z0-9]{16,})"), kFiltered},
        {QRegularExpression(R"(\b(?:AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}|gh[pousr]_[A-Za-z0-9]{36,})\b)"), kFiltered},
        // Any other key-like run: long, with upper case, lower case and digits.
        {QRegularExpression(
             R"((?<![A-Za-z0-9_-])(?=[A-Za-z0-9_-]*[A-Z])(?=[A-Za-z0-9_-]*[a-z])(?=[A-Za-z0-9_-]*[0-9])[A-Za-z0-9_-]{32,})"),
         kFiltered},
        {QRegularExpression(
             R"((?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})"),
         kFiltered},
    }};
    return list;
}

QString decode_percent(const QString& text) {
    static const QRegularExpression run(R"((?:%[0-9A-Fa-f]{2})+)");
    QString out;
    qsizetype at = 0;
    for (auto it = run.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(text).mid(at, match.capturedStart() - at);
        const QByteArray bytes = QByteArray::fromPercentEncoding(match.captured().toLatin1());
        // Bytes that are no UTF-8 text stay encoded.
        const QString decoded = QString::fromUtf8(bytes);
        out += decoded.contains(QChar::ReplacementCharacter) ? match.captured() : decoded;
        at = match.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

QString decode_json_escapes(const QString& text) {
    static const QRegularExpression escape(R"(\\(?:u([0-9A-Fa-f]{4})|(["\\/])))");
    QString out;
    qsizetype at = 0;
    for (auto it = escape.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(text).mid(at, match.capturedStart() - at);
        out += match.hasCaptured(1) ? QChar(match.captured(1).toUShort(nullptr, 16)) : match.captured(2).at(0);
        at = match.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

}  // namespace

QString mask_secrets(const QString& text) {
    QString decoded = text;
    for (int round = 0; round < kDecodeRounds; ++round) {
        QString next = decode_json_escapes(decode_percent(decoded));
        if (next == decoded) break;
        decoded = std::move(next);
    }
    QString masked = decoded;
    for (const auto& rule : rules()) masked.replace(rule.pattern, rule.replacement);
    return masked == decoded ? text : masked;
}

void log_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                         const QString& source_id) {
    // The engine's own category and threshold: warnings and errors are written, information is not.
    static const QLoggingCategory category("js", QtWarningMsg);
    const bool wanted = level == QWebEnginePage::InfoMessageLevel      ? category.isInfoEnabled()
                        : level == QWebEnginePage::WarningMessageLevel ? category.isWarningEnabled()
                                                                       : category.isCriticalEnabled();
    if (!wanted) return;
    QString text = mask_secrets(message.left(kMaxConsoleLineChars));
    if (message.size() > kMaxConsoleLineChars) text += QStringLiteral("…");
    const QByteArray file = mask_secrets(source_id.left(kMaxConsoleLineChars)).toUtf8();
    const QMessageLogger logger(file.constData(), line_number, nullptr, category.categoryName());
    if (level == QWebEnginePage::InfoMessageLevel)
        logger.info().noquote() << text;
    else if (level == QWebEnginePage::WarningMessageLevel)
        logger.warning().noquote() << text;
    else
        logger.critical().noquote() << text;
}

}  // namespace vessa
