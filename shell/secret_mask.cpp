#include "secret_mask.h"

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

// The rules are scanners rather than regular expressions: a backtracking pattern over a text a page
// controls can take time that grows with the square of its length or more, and a match engine that
// gives up at its limit leaves the line unmasked. Each scanner below walks the text forward and never
// starts again inside a stretch it has already ruled out. The page scrubber holds the same rules.

namespace vessa {
namespace {

const QString kFiltered = QStringLiteral("[Filtered]");
// A value URL-encoded inside JSON inside an address, and so on. A text that still changes after this
// many rounds is no honest log line and is masked whole.
constexpr int kDecodeRounds = 16;

/// One stretch of a text and what it becomes.
struct Replacement {
    qsizetype start;
    qsizetype end;
    QString with;
};

QString with_replacements(const QString& text, const std::vector<Replacement>& replacements) {
    if (replacements.empty()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const Replacement& r : replacements) {
        out += QStringView(text).mid(at, r.start - at);
        out += r.with;
        at = r.end;
    }
    out += QStringView(text).mid(at);
    return out;
}

// --- character classes -------------------------------------------------------------------------

// White space as page scripts know it: the ASCII blanks, no-break space, ideographic space and the
// other Unicode spaces.
bool is_space(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}
bool is_alnum(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
/// What ends a word for a word boundary.
bool is_word(char16_t c) { return is_alnum(c) || c == '_'; }
/// The characters of key names, ids and base64url.
bool is_key_char(char16_t c) { return is_word(c) || c == '-'; }
bool is_hex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_upper(char16_t c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char16_t c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char16_t c) { return c >= '0' && c <= '9'; }
bool is_hangul(char16_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
bool is_assign(char16_t c) { return c == ':' || c == '=' || c == 0xFF1A || c == 0xFF1D; }
bool is_quote(char16_t c) { return c == '"' || c == '\''; }
bool is_base64(char16_t c) { return is_key_char(c) || c == '+' || c == '/'; }
bool is_token_char(char16_t c) { return is_key_char(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '='; }
/// Where a plain value ends.
bool ends_plain_value(char16_t c) {
    return is_space(c) || c == ',' || c == ';' || c == '&' || c == '}' || c == '"' || c == '\'' || c == ']';
}

class Text {
public:
    explicit Text(const QString& text) : m_text(text), m_size(text.size()) {}
    qsizetype size() const { return m_size; }
    char16_t at(qsizetype i) const { return i < m_size ? m_text.at(i).unicode() : u'\0'; }
    bool word_boundary_before(qsizetype i) const { return i == 0 || !is_word(at(i - 1)); }
    template <typename Class>
    qsizetype run_end(qsizetype i, Class in_class) const {
        while (i < m_size && in_class(at(i))) ++i;
        return i;
    }
    qsizetype skip_spaces(qsizetype i) const { return run_end(i, is_space); }
    /// Whether `word` stands at `i`; case-insensitive takes ASCII capitals for the small letters of `word`.
    bool starts_with(qsizetype i, std::u16string_view word, Qt::CaseSensitivity cs = Qt::CaseSensitive) const {
        if (i + qsizetype(word.size()) > m_size) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            const char16_t c = at(i + qsizetype(k));
            if (c != word[k] && !(cs == Qt::CaseInsensitive && is_upper(c) && c + 0x20 == word[k])) return false;
        }
        return true;
    }
    /// The code point at `i` and how many units it takes.
    std::pair<char32_t, qsizetype> code_point(qsizetype i) const {
        const QChar c = m_text.at(i);
        if (c.isHighSurrogate() && i + 1 < m_size && m_text.at(i + 1).isLowSurrogate())
            return {QChar::surrogateToUcs4(c, m_text.at(i + 1)), 2};
        return {c.unicode(), 1};
    }
    const QString& string() const { return m_text; }

private:
    const QString& m_text;
    qsizetype m_size;
};

// --- keys named like secrets, and their values ----------------------------------------------------

// The words that make a key a secret's when they end its name, in English and in Korean ("password",
// its short form and loan word, "cipher", "token", "auth key", "secret").
constexpr std::array<std::u16string_view, 10> kSecretWords{
    u"token", u"secret", u"password", u"passwd", u"pwd", u"key", u"authorization", u"cookie", u"credentials", u"jwt"};
constexpr std::array<std::u16string_view, 7> kKoreanSecretWords{u"비밀번호", u"비번",   u"패스워드", u"암호",
                                                                u"토큰",     u"인증키", u"시크릿"};
constexpr std::array<char16_t, 6> kParticles{u'은', u'는', u'이', u'가', u'을', u'를'};

bool is_particle(char16_t c) { return std::find(kParticles.begin(), kParticles.end(), c) != kParticles.end(); }

/// Whether the key name [start, end) ends in a secret word.
bool ends_in_secret_word(const Text& t, qsizetype start, qsizetype end) {
    for (const auto word : kSecretWords) {
        const auto size = qsizetype(word.size());
        if (end - start >= size && t.starts_with(end - size, word, Qt::CaseInsensitive)) return true;
    }
    return false;
}

/// Where the value starts after a key that ends at `i` ("=", ":", full-width ones, or a Korean particle
/// before something that is no Korean word: "password는 hunter2", but not "token이 만료되었습니다"); a
/// Korean key may also stand before its value with a blank alone. -1 when no value follows.
qsizetype value_start_after_key(const Text& t, qsizetype i, bool korean) {
    if (is_quote(t.at(i))) ++i;
    const qsizetype j = t.skip_spaces(i);
    if (j < t.size() && is_assign(t.at(j))) return t.skip_spaces(j + 1);
    if (j < t.size() && is_particle(t.at(j))) {
        qsizetype k = j + 1;
        const qsizetype assign = t.skip_spaces(k);
        if (assign < t.size() && is_assign(t.at(assign))) k = assign + 1;
        const qsizetype value = t.skip_spaces(k);
        return value < t.size() && !is_hangul(t.at(value)) ? value : -1;
    }
    if (korean && j > i && j < t.size() && !is_hangul(t.at(j))) return j;
    return -1;
}

/// Calls `found(value_start)` for each key named like a secret with a separator after it, in order,
/// resuming after what `found` returns (the value's end, or -1 to go on after the key).
template <typename Found>
void for_each_secret_key(const Text& t, Found found) {
    for (qsizetype i = 0; i < t.size();) {
        qsizetype resume = i + 1;
        qsizetype value = -1;
        if (is_key_char(t.at(i))) {
            const qsizetype end = t.run_end(i, is_key_char);
            resume = end;
            if (ends_in_secret_word(t, i, end)) value = value_start_after_key(t, end, false);
        } else if (is_hangul(t.at(i))) {
            // Korean keys also end compound words ("새비밀번호"): any position may start one.
            for (const auto word : kKoreanSecretWords) {
                if (!t.starts_with(i, word)) continue;
                value = value_start_after_key(t, i + qsizetype(word.size()), true);
                if (value >= 0) break;
            }
        }
        if (value >= 0) {
            const qsizetype end = found(value);
            if (end >= 0) resume = std::max(resume, end);
        }
        i = resume;
    }
}

/// The end of the bracketed value at `i`: only brackets of its own kind count, quoted strings are
/// skipped whole; an object the text does not close runs to the text's end.
qsizetype bracket_end(const Text& t, qsizetype i) {
    const char16_t open = t.at(i);
    const char16_t close = open == '{' ? '}' : ']';
    int depth = 0;
    for (qsizetype j = i; j < t.size(); ++j) {
        const char16_t c = t.at(j);
        if (c == '"') {
            for (++j; j < t.size() && t.at(j) != '"'; ++j)
                if (t.at(j) == '\\') ++j;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return j + 1;
        }
    }
    return t.size();
}

/// The end of a quoted value at `i`; one the text does not close runs to the text's end.
qsizetype quoted_end(const Text& t, qsizetype i) {
    const char16_t quote = t.at(i);
    for (qsizetype j = i + 1; j < t.size(); ++j) {
        if (quote == '"' && t.at(j) == '\\')
            ++j;
        else if (t.at(j) == quote)
            return j + 1;
    }
    return t.size();
}

/// Where the value that starts at `i` ends; -1 when there is none or it is filtered already.
qsizetype value_end(const Text& t, qsizetype i) {
    if (i >= t.size() || t.starts_with(i, u"[Filtered]") || t.starts_with(i, u"\"[Filtered]")) return -1;
    const auto end_from = [&](qsizetype at) {
        const char16_t c = t.at(at);
        if (c == '{' || c == '[') return bracket_end(t, at);
        if (is_quote(c)) return quoted_end(t, at);
        const qsizetype end = t.run_end(at, [](char16_t x) { return !ends_plain_value(x); });
        return end > at ? end : qsizetype(-1);
    };
    // "Bearer …" or "Basic …": the scheme goes with its value.
    for (const auto scheme : {std::u16string_view(u"bearer"), std::u16string_view(u"basic")}) {
        const auto after = i + qsizetype(scheme.size());
        if (!t.starts_with(i, scheme, Qt::CaseInsensitive) || !is_space(t.at(after))) continue;
        const qsizetype value = t.skip_spaces(after);
        const qsizetype end = value < t.size() ? end_from(value) : -1;
        if (end >= 0) return end;
    }
    return end_from(i);
}

QString mask_key_values(const QString& text) {
    const Text t(text);
    std::vector<Replacement> out;
    for_each_secret_key(t, [&](qsizetype value) {
        const qsizetype end = value_end(t, value);
        if (end >= 0) out.push_back({value, end, kFiltered});
        return end;
    });
    return with_replacements(text, out);
}

bool has_secret_key(const QString& text) {
    bool found = false;
    for_each_secret_key(Text(text), [&](qsizetype) {
        found = true;
        return qsizetype(text.size());
    });
    return found;
}

// --- the other rules ----------------------------------------------------------------------------

/// A password in an address's user part: scheme://user:password@host.
QString mask_address_passwords(const QString& text) {
    const Text t(text);
    std::vector<Replacement> out;
    for (qsizetype i = text.indexOf(u"://"); i >= 0; i = text.indexOf(u"://", i)) {
        const qsizetype start = i + 3;
        qsizetype end = start;
        qsizetype last_at = -1;
        for (; end < t.size(); ++end) {
            const char16_t c = t.at(end);
            if (c == '/' || c == '?' || c == '#' || c == '<' || c == '>' || is_quote(c) || is_space(c)) break;
            if (c == '@') last_at = end;
        }
        qsizetype colon = start;
        while (colon < last_at && t.at(colon) != ':') ++colon;
        if (colon + 1 < last_at && !t.starts_with(colon + 1, u"[Filtered]@"))
            out.push_back({colon + 1, last_at, kFiltered});
        i = end;
    }
    return with_replacements(text, out);
}

/// An authorization header's value on its own: "Bearer abc" becomes "Bearer [Filtered]".
QString mask_auth_schemes(const QString& text) {
    const Text t(text);
    std::vector<Replacement> out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!t.word_boundary_before(i)) continue;
        for (const auto scheme : {std::u16string_view(u"bearer"), std::u16string_view(u"basic")}) {
            const auto after = i + qsizetype(scheme.size());
            if (!t.starts_with(i, scheme, Qt::CaseInsensitive) || !is_space(t.at(after))) continue;
            const qsizetype value = t.skip_spaces(after);
            const qsizetype end = t.run_end(value, is_token_char);
            if (end == value) continue;
            out.push_back({i, end, text.mid(i, scheme.size()) + u' ' + kFiltered});
            i = end - 1;
            break;
        }
    }
    return with_replacements(text, out);
}

/// JWT-shaped runs: base64url parts joined by dots, the first a JSON header ("eyJ" is the start of '{"').
QString mask_jwts(const QString& text) {
    const Text t(text);
    std::vector<Replacement> out;
    for (qsizetype i = 0; i < t.size();) {
        if (!t.starts_with(i, u"eyJ") || !t.word_boundary_before(i)) {
            ++i;
            continue;
        }
        const qsizetype header_end = t.run_end(i + 3, is_key_char);
        const qsizetype payload_end = t.at(header_end) == '.' ? t.run_end(header_end + 1, is_key_char) : -1;
        if (header_end - i - 3 >= 5 && payload_end - header_end - 1 >= 5) {
            const qsizetype end = t.at(payload_end) == '.' ? t.run_end(payload_end + 1, is_key_char) : payload_end;
            out.push_back({i, end, kFiltered});
            i = end;
        } else {
            // A later start in the same run ends where this one did, and fails the same way.
            i = std::max(i + 1, header_end);
        }
    }
    return with_replacements(text, out);
}

int base64_value(char16_t c) {
    if (is_upper(c)) return c - 'A';
    if (is_lower(c)) return c - 'a' + 26;
    if (is_digit(c)) return c - '0' + 52;
    return c == '+' || c == '-' ? 62 : 63;
}

QByteArray decode_base64(QStringView run) {
    QByteArray bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const QChar c : run) {
        bits = (bits << 6) | std::uint32_t(base64_value(c.unicode()));
        if (++count % 4 == 0) {
            bytes += char(bits >> 16);
            bytes += char(bits >> 8);
            bytes += char(bits);
            bits = 0;
        }
    }
    if (count % 4 == 2) bytes += char(bits >> 4);
    if (count % 4 == 3) {
        bytes += char(bits >> 10);
        bytes += char(bits >> 2);
    }
    return bytes;
}

/// Base64 of a form or a JSON object with a secret's key: "cGFzc3dvcmQ9…" is "password=…".
QString mask_encoded_forms(const QString& text) {
    // "pwd=" is six characters encoded.
    constexpr qsizetype kShortest = 6;
    const Text t(text);
    std::vector<Replacement> out;
    for (qsizetype i = 0; i < t.size();) {
        if (!is_base64(t.at(i))) {
            ++i;
            continue;
        }
        const qsizetype end = t.run_end(i, is_base64);
        if (end - i >= kShortest &&
            has_secret_key(QString::fromUtf8(decode_base64(QStringView(text).mid(i, end - i))))) {
            qsizetype padded = end;
            while (padded < end + 2 && t.at(padded) == '=') ++padded;
            out.push_back({i, padded, kFiltered});
        }
        i = end;
    }
    return with_replacements(text, out);
}

/// Keys issued by the realtime speech service and service keys, by their usual prefixes.
qsizetype prefixed_key_end(const Text& t, qsizetype i) {
    const char16_t c = t.at(i);
    if (!(c == 'e' || c == 's' || c == 'p' || c == 'r') || t.at(i + 1) != 'k' ||
        !(t.at(i + 2) == '-' || t.at(i + 2) == '_'))
        return -1;
    const qsizetype first_end = t.run_end(i + 3, is_alnum);
    if (first_end > i + 3 && (t.at(first_end) == '-' || t.at(first_end) == '_')) {
        const qsizetype second_end = t.run_end(first_end + 1, is_alnum);
        if (second_end - first_end - 1 >= 16) return second_end;
    }
    return first_end - i - 3 >= 16 ? first_end : -1;
}

/// Keys of well-known services by their fixed shapes.
qsizetype known_key_end(const Text& t, qsizetype i) {
    const auto all_of = [&](qsizetype from, qsizetype to, auto in_class) { return t.run_end(from, in_class) >= to; };
    const auto boundary_at = [&](qsizetype at) { return is_word(t.at(at - 1)) != is_word(t.at(at)); };
    if (t.starts_with(i, u"AKIA") && all_of(i + 4, i + 20, [](char16_t c) { return is_upper(c) || is_digit(c); }) &&
        boundary_at(i + 20))
        return i + 20;
    if (t.starts_with(i, u"AIza") && all_of(i + 4, i + 39, is_key_char) && boundary_at(i + 39)) return i + 39;
    if (t.starts_with(i, u"gh") && std::u16string_view(u"pousr").find(t.at(i + 2)) != std::u16string_view::npos &&
        t.at(i + 3) == '_') {
        const qsizetype end = t.run_end(i + 4, is_alnum);
        if (end - i - 4 >= 36 && !is_word(t.at(end))) return end;
    }
    return -1;
}

QString mask_service_keys(const QString& text) {
    const Text t(text);
    std::vector<Replacement> out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!t.word_boundary_before(i)) continue;
        const qsizetype end = std::max(prefixed_key_end(t, i), known_key_end(t, i));
        if (end < 0) continue;
        out.push_back({i, end, kFiltered});
        i = end - 1;
    }
    return with_replacements(text, out);
}

/// Whole runs of a class that `masked` picks: key-like runs and long hex runs.
template <typename Class, typename Masked>
QString mask_runs(const QString& text, Class in_class, Masked masked) {
    const Text t(text);
    std::vector<Replacement> out;
    for (qsizetype i = 0; i < t.size();) {
        const qsizetype end = t.run_end(i, in_class);
        if (end == i) {
            ++i;
            continue;
        }
        if (masked(QStringView(text).mid(i, end - i))) out.push_back({i, end, kFiltered});
        i = end;
    }
    return with_replacements(text, out);
}

bool is_key_like(QStringView run) {
    // Long, with upper case, lower case and digits (ids in reports are hex).
    if (run.size() < 32) return false;
    bool upper = false, lower = false, digit = false;
    for (const QChar c : run) {
        upper = upper || is_upper(c.unicode());
        lower = lower || is_lower(c.unicode());
        digit = digit || is_digit(c.unicode());
    }
    return upper && lower && digit;
}

// Classes of e-mail addresses, in any script.
bool is_letter_or_mark(char32_t c) {
    const auto category = QChar::category(c);
    return (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other) ||
           (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing);
}
bool is_label_char(char32_t c) {
    const auto category = QChar::category(c);
    return is_letter_or_mark(c) || (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other) ||
           c == '-';
}
bool is_local_char(char32_t c) { return is_label_char(c) || c == '.' || c == '_' || c == '%' || c == '+'; }

/// The end of the code-point run of a class from `i`.
template <typename Class>
qsizetype code_point_run_end(const Text& t, qsizetype i, Class in_class) {
    while (i < t.size()) {
        const auto [c, units] = t.code_point(i);
        if (!in_class(c)) break;
        i += units;
    }
    return i;
}

/// The end of an address's domain from `i`: labels joined by dots, the last one used beginning with
/// two or more letters; -1 when there is none.
qsizetype domain_end(const Text& t, qsizetype i) {
    qsizetype end = -1;
    qsizetype label_end = code_point_run_end(t, i, is_label_char);
    if (label_end == i) return -1;
    while (t.at(label_end) == '.') {
        const qsizetype label = label_end + 1;
        const qsizetype next_end = code_point_run_end(t, label, is_label_char);
        if (next_end == label) break;
        const qsizetype letters_end = code_point_run_end(t, label, is_letter_or_mark);
        if (letters_end - label >= 2) end = letters_end;
        label_end = next_end;
    }
    return end;
}

QString mask_email_addresses(const QString& text) {
    const Text t(text);
    std::vector<Replacement> out;
    for (qsizetype i = 0; i < t.size();) {
        const qsizetype local_end = code_point_run_end(t, i, is_local_char);
        if (local_end == i) {
            i += t.code_point(i).second;
            continue;
        }
        const qsizetype end = t.at(local_end) == '@' ? domain_end(t, local_end + 1) : -1;
        if (end < 0) {
            i = local_end;
            continue;
        }
        out.push_back({i, end, kFiltered});
        // An address starts no new one inside the run it ends in.
        i = code_point_run_end(t, end, is_local_char);
    }
    return with_replacements(text, out);
}

// --- decoding ------------------------------------------------------------------------------------

/// `text` with each match of `pattern` replaced by what `replace` makes of it. The patterns below
/// start at one marked character and take a bounded or unambiguous run: they cannot backtrack far.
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
    for (const auto rule :
         {mask_key_values, mask_address_passwords, mask_auth_schemes, mask_jwts, mask_encoded_forms, mask_service_keys})
        masked = rule(masked);
    masked = mask_runs(masked, is_key_char, is_key_like);
    // A hex run longer than the 32 digits of a report's own ids: a key, or a secret written in hex.
    masked = mask_runs(masked, is_hex, [](QStringView run) { return run.size() > 32; });
    masked = mask_email_addresses(masked);
    return masked == decoded ? text : masked;
}

}  // namespace vessa
