#include "console_messages.h"

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <array>
#include <optional>

namespace vessa {
namespace {

const QString kFiltered = QStringLiteral("[Filtered]");
// A value URL-encoded inside JSON inside an address, and so on. A text that still changes after this
// many rounds is no honest log line and is masked whole.
constexpr int kDecodeRounds = 16;

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

// A key named like a secret and what separates it from its value: key=…, "key": …, key: {…} where the
// key's name ends in a secret word, in English or in Korean ("password", its short form and loan
// word, "cipher", "token", "auth key", "secret"). The separator is ":" or "=" (full-width ones too),
// or a Korean particle ("password는 hunter2") when the value that follows is no Korean word
// ("token이 만료되었습니다" names no value); a Korean key may also be followed by a blank alone.
QString secret_key_pattern() {
    const QString separator = QStringLiteral(
        R"(\s*(?:[:=\x{FF1A}\x{FF1D}]|[은는이가을를](?:\s*[:=\x{FF1A}\x{FF1D}])?(?=\s*[^\s\x{AC00}-\x{D7A3}]))\s*)");
    return QStringLiteral(
               R"((?:^|[^A-Za-z0-9_-])["']?[A-Za-z0-9_-]*(?:token|secret|password|passwd|pwd|key|authorization|cookie|credentials|jwt)["']?)") +
           separator + QStringLiteral(R"(|(?:비밀번호|비번|패스워드|암호|토큰|인증키|시크릿)["']?(?:)") + separator +
           QStringLiteral(R"(|\s+(?=[^\s\x{AC00}-\x{D7A3}:=\x{FF1A}\x{FF1D}])))");
}

const std::array<Rule, 8>& rules() {
    static const std::array<Rule, 8> list{{
        // A secret key's value: quoted, a JSON object or array (walked whole), or up to the next
        // separator.
        {QRegularExpression(
             QStringLiteral("(") + secret_key_pattern() + QStringLiteral(")") +
                 QStringLiteral(
                     R"((?!"?\[Filtered\])(?:(?:Bearer|Basic)\s+)?)"
                     R"((?:(?<nest>\{(?:[^{}"]|"(?:[^"\\]|\\.)*"|(?&nest))*\}|\[(?:[^\[\]"]|"(?:[^"\\]|\\.)*"|(?&nest))*\]))"
                     R"(|"(?:[^"\\]|\\.)*"|'[^']*'|[^\s,;&}"'\]]+))"),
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
        // A hex run longer than the 32 digits of a report's own ids: a key, or a secret written in hex.
        {QRegularExpression(R"((?<![0-9A-Fa-f])[0-9A-Fa-f]{33,}(?![0-9A-Fa-f]))"), kFiltered},
        // E-mail addresses, in any script.
        {QRegularExpression(
             R"((?<![\p{L}\p{M}\p{N}._%+-])[\p{L}\p{M}\p{N}._%+-]+@[\p{L}\p{M}\p{N}-]+(?:\.[\p{L}\p{M}\p{N}-]+)*\.[\p{L}\p{M}]{2,})"),
         kFiltered},
    }};
    return list;
}

/// `text` with each match of `pattern` replaced by what `replace` makes of it.
template <typename Replace>
QString replace_matches(const QString& text, const QRegularExpression& pattern, Replace replace) {
    QString out;
    qsizetype at = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(text).mid(at, match.capturedStart() - at);
        out += replace(match);
        at = match.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

QString decode_percent(const QString& text) {
    static const QRegularExpression run(R"((?:%[0-9A-Fa-f]{2})+)");
    return replace_matches(text, run, [](const QRegularExpressionMatch& match) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(match.captured().toLatin1());
        // Bytes that are no UTF-8 text stay encoded.
        const QString decoded = QString::fromUtf8(bytes);
        return decoded.contains(QChar::ReplacementCharacter) ? match.captured() : decoded;
    });
}

QString decode_json_escapes(const QString& text) {
    static const QRegularExpression escape(R"(\\(?:u([0-9A-Fa-f]{4})|(["\\/])))");
    return replace_matches(text, escape, [](const QRegularExpressionMatch& match) {
        return match.hasCaptured(1) ? QString(QChar(match.captured(1).toUShort(nullptr, 16))) : match.captured(2);
    });
}

// The entities a page may write markup-safe text with; numeric ones stand for any character.
QString decode_entities(const QString& text) {
    static const QHash<QString, QString> named{
        {"amp", "&"},    {"lt", "<"},    {"gt", ">"},     {"quot", "\""},  {"apos", "'"},   {"nbsp", " "},
        {"equals", "="}, {"colon", ":"}, {"commat", "@"}, {"period", "."}, {"lowbar", "_"}, {"sol", "/"},
        {"bsol", "\\"},  {"num", "#"},   {"percnt", "%"}, {"excl", "!"},   {"quest", "?"},  {"comma", ","},
        {"semi", ";"},   {"plus", "+"},  {"lcub", "{"},   {"rcub", "}"},   {"lbrace", "{"}, {"rbrace", "}"},
        {"lsqb", "["},   {"rsqb", "]"},  {"lbrack", "["}, {"rbrack", "]"}, {"lpar", "("},   {"rpar", ")"},
    };
    static const QRegularExpression entity(R"(&(?:#([0-9]{1,7})|#[xX]([0-9A-Fa-f]{1,6})|([A-Za-z]+));?)");
    return replace_matches(text, entity, [](const QRegularExpressionMatch& match) {
        if (match.hasCaptured(3)) {
            const auto found = named.constFind(match.captured(3));
            return match.captured().endsWith(u';') && found != named.cend() ? *found : match.captured();
        }
        const uint code = match.hasCaptured(1) ? match.captured(1).toUInt() : match.captured(2).toUInt(nullptr, 16);
        const bool character = code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        const char32_t point = code;
        return character ? QString::fromUcs4(&point, 1) : match.captured();
    });
}

/// The text with its URL, JSON-string and HTML-entity encodings undone, as far as they go; none for a
/// text that is still encoded after the most rounds.
std::optional<QString> decode_text(const QString& text) {
    QString decoded = text;
    for (int round = 0; round < kDecodeRounds; ++round) {
        QString next = decode_entities(decode_json_escapes(decode_percent(decoded)));
        if (next == decoded) return decoded;
        decoded = std::move(next);
    }
    return std::nullopt;
}

}  // namespace

QString mask_secrets(const QString& text) {
    const std::optional<QString> decoded_text = decode_text(text);
    if (!decoded_text) return kFiltered;
    const QString& decoded = *decoded_text;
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
