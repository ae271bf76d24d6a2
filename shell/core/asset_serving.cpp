/*
 * Maps a page's request path to an embedded file and its content type. serve_asset trims the raw
 * path, decodes it with percent_decode_lossy, then asks the table for a short list of candidate
 * keys. The first candidate that yields bytes is the answer, and its own name decides the content
 * type.
 */
#include "core/asset_serving.h"

#include <array>

namespace vessa {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_sequence(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    // These bounds apply to the second byte only. The narrowed cases shut out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the sign, so a cut-off escape at the end such as "%4" is
        // copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // UTF-8 is checked in a second pass because one character may span several escapes: "%C3%A9"
    // first becomes the bytes C3 A9, then passes as one two-byte sequence.
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only the bad byte is skipped, so C3 followed by "A" gives U+FFFD and then "A".
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

std::string mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".map", "application/json"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        // Taken from the last dot of the last path segment and compared case-sensitively:
        // "/v1.2/app.min.js" gives ".js", while "/v1.2/app" has none.
        auto ext = name.substr(dot);
        for (auto& [e, t] : types)
            if (e == ext) return std::string(t);
    }
    return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    if (auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
    // Trimming comes before decoding, so an escaped "%3F" or "%2F" stays part of the name. A lone
    // "/" becomes empty and leads to the index page.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode_lossy(raw);

    std::string key;
    if (path.empty())
        key = "/index.html";
    else
        key = "/" + (path.front() == '/' ? path.substr(1) : path);

    // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html". Because of the
    // last one, an unknown path gets the start page, and the error is reached only when that
    // cannot be read either.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        if (auto bytes = table.get(candidate))
            return ServedAsset{candidate, mime_type_for(candidate), std::move(*bytes)};
    }
    return Error{"asset not found: " + path};
}

}  // namespace vessa
