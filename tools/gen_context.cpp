// Build-time generator of the application context: reads config/ and the pages' build output and
// writes one C++ source file whose create_context() builds the record from constants.
//
//   gen_context --config-dir DIR --dist DIR --out FILE [--set NAME=VALUE ...]
//
// "${NAME}" placeholders in shell.json are replaced by the --set values (the build-time settings).
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "gen_common.h"

#include "core/asset_table.h"

namespace fs = std::filesystem;
using nlohmann::json;

using gen::cpp_string;
using gen::fail;
using gen::read_file;

namespace {

std::string substitute(std::string text, const std::map<std::string, std::string>& settings) {
    for (const auto& [name, value] : settings) {
        std::string token = "${" + name + "}";
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    if (auto at = text.find("${"); at != std::string::npos)
        fail("unset build-time setting near: " + text.substr(at, 40));
    return text;
}

std::string byte_array(const std::string& name, const std::string& bytes) {
    std::string out = "alignas(16) const std::uint8_t " + name + "[] = {";
    char buf[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out += "\n    ";
        std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(bytes[i]));
        out += buf;
    }
    if (bytes.empty()) out += "0";
    return out + "\n};\n";
}

std::string brotli(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

std::string script_hash(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// The first image of a Windows icon file as 16 x 16 RGBA, rows top to bottom. The icon is written
// with 32-bit uncompressed bitmaps for its small sizes.
std::string first_icon_image_rgba(const std::string& ico) {
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(ico.at(at))) |
               static_cast<unsigned>(static_cast<unsigned char>(ico.at(at + 1))) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (ico.size() < 22 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0) fail("icon.ico is not an icon file");
    unsigned w = static_cast<unsigned char>(ico[6]), h = static_cast<unsigned char>(ico[7]);
    size_t offset = u32(6 + 12);
    if (w != 16 || h != 16) fail("the first image of icon.ico must be 16 x 16");
    if (ico.compare(offset, 4, "\x89PNG") == 0) fail("the first image of icon.ico must be a bitmap, not PNG");
    size_t header = u32(offset);
    unsigned bpp = u16(offset + 14);
    if (bpp != 32 || u32(offset + 16) != 0) fail("the first image of icon.ico must be a 32-bit uncompressed bitmap");
    size_t pixels = offset + header;
    if (pixels + 16 * 16 * 4 > ico.size()) fail("icon.ico is truncated");
    std::string rgba(16 * 16 * 4, '\0');
    for (unsigned row = 0; row < 16; ++row) {
        size_t src = pixels + (15 - row) * 16 * 4;  // bitmaps are stored bottom-up, BGRA
        for (unsigned col = 0; col < 16; ++col) {
            size_t s = src + col * 4, d = (row * 16 + col) * 4;
            rgba[d] = ico[s + 2];
            rgba[d + 1] = ico[s + 1];
            rgba[d + 2] = ico[s];
            rgba[d + 3] = ico[s + 3];
        }
    }
    return rgba;
}

// Finds a key under which every path lands in a slot of its own.
std::pair<std::uint64_t, std::vector<int>> perfect_hash(const std::vector<std::string>& paths) {
    size_t slots = 1;
    while (slots < paths.size() * 2) slots <<= 1;
    for (std::uint64_t key = 1; key < 1000000; ++key) {
        std::vector<int> table(slots, -1);
        bool ok = true;
        for (size_t i = 0; i < paths.size() && ok; ++i) {
            auto slot = vessa::AssetTable::hash(paths[i], key) % slots;
            if (table[slot] >= 0)
                ok = false;
            else
                table[slot] = static_cast<int>(i);
        }
        if (ok) return {key, table};
    }
    fail("no perfect hash found");
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

static int run(int argc, char** argv) {
    if (sodium_init() < 0) fail("libsodium failed to start");
    fs::path config_dir, dist, out;
    std::map<std::string, std::string> settings;
    std::vector<fs::path> extra_sources;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--config-dir")
            config_dir = next();
        else if (a == "--dist")
            dist = next();
        else if (a == "--out")
            out = next();
        else if (a == "--set") {
            std::string kv = next();
            auto eq = kv.find('=');
            if (eq == std::string::npos) fail("--set wants NAME=VALUE");
            settings[kv.substr(0, eq)] = kv.substr(eq + 1);
        } else
            fail("unknown argument " + a);
    }
    if (config_dir.empty() || dist.empty() || out.empty())
        fail("usage: gen_context --config-dir DIR --dist DIR --out FILE");

    json config = json::parse(substitute(read_file(config_dir / "shell.json"), settings));

    // Web files, in table order (sorted by request path).
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        paths.push_back("/" + fs::relative(e.path(), dist).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    if (std::find(paths.begin(), paths.end(), "/index.html") == paths.end()) fail("the page build has no index.html");

    std::ostringstream src;
    src << "// Generated by tools/gen_context from config/ and the pages' build output. Do not edit.\n"
        << "#include <cstdint>\n#include <stdexcept>\n#include <string>\n\n#include \"core/context.h\"\n#include "
           "\"core/generated_access.h\"\n"
        << "\nnamespace vessa {\nnamespace {\n\n";

    std::vector<std::pair<std::string, std::string>> hashes;  // (lower-case file name, hash)
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string data = read_file(dist / paths[i].substr(1));
        src << byte_array("k_asset_" + std::to_string(i), brotli(data));
        if (paths[i].size() > 3 && paths[i].ends_with(".js")) {
            std::string name = paths[i].substr(paths[i].rfind('/') + 1);
            hashes.emplace_back(lower(name), script_hash(data));
        }
    }
    std::stable_sort(hashes.begin(), hashes.end(), [](auto& a, auto& b) { return a.first < b.first; });

    src << "\nconst AssetEntry k_entries[] = {\n";
    for (size_t i = 0; i < paths.size(); ++i)
        src << "    {" << cpp_string(paths[i]) << ", {k_asset_" << i << ", sizeof k_asset_" << i << "}},\n";
    src << "};\n\n";
    auto [key, slots] = perfect_hash(paths);
    src << "const std::int16_t k_slots[] = {";
    for (size_t i = 0; i < slots.size(); ++i) src << (i ? ", " : "") << slots[i];
    src << "};\nconstexpr std::uint64_t k_hash_key = " << key << "ULL;\n\n";

    src << byte_array("k_window_icon", first_icon_image_rgba(read_file(config_dir / "icons" / "icon.ico")));

    auto str = [&](const json& v) { return cpp_string(v.get<std::string>()); };
    const json& app = config.at("app");
    const json& pkg = config.at("package");

    src << "\n// A URL needs a scheme and something after it.\n"
        << "bool parses_as_url(const std::string& s) {\n"
        << "    auto colon = s.find(':');\n"
        << "    if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size()) return false;\n"
        << "    for (size_t i = 0; i < colon; ++i) {\n"
        << "        char c = s[i];\n"
        << "        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || "
           "c == '+' || c == '-' || c == '.'));\n"
        << "        if (!ok) return false;\n"
        << "    }\n    return true;\n}\n\n"
        << "[[noreturn]] void unwrap_failed(const std::string& what) {\n"
        << "    throw std::runtime_error(\"called `Result::unwrap()` on an `Err` value: \" + what);\n}\n\n"
        << "}  // namespace\n\nContext create_context() {\n    Context c;\n"
        << "    c.config.product_name = " << str(config.at("productName")) << ";\n"
        << "    c.config.version = " << str(config.at("version")) << ";\n"
        << "    c.config.identifier = " << str(config.at("identifier")) << ";\n";
    for (const auto& w : app.at("windows")) {
        src << "    {\n        auto w = WindowOptions::from_json(nlohmann::json::parse(R\"json(" << w.dump()
            << ")json\"));\n        if (!w) unwrap_failed(w.error().message);\n"
            << "        c.config.windows.push_back(w.take());\n    }\n";
    }
    src << "    c.config.with_global_vessa = " << (app.value("withGlobalVessa", false) ? "true" : "false") << ";\n"
        << "    c.config.macos_private_api = " << (app.value("macOSPrivateApi", false) ? "true" : "false") << ";\n"
        << "    c.config.security = SecuritySettings{false, " << str(app.at("security").at("pattern")) << ", false};\n"
        << "    c.config.build.dev_url = " << str(config.at("build").at("devUrl")) << ";\n"
        << "    if (!parses_as_url(c.config.build.dev_url)) unwrap_failed(\"relative URL without a base\");\n"
        << "    c.config.build.frontend_dist = " << str(config.at("build").at("frontendDist")) << ";\n";
    for (const auto& icon : config.at("bundle").at("icon"))
        src << "    c.config.bundle.icons.push_back(" << str(icon) << ");\n";
    // The plugin settings are built key by key, in the stored order.
    const json& updater = config.at("plugins").at("updater");
    src << "    c.config.plugins = nlohmann::json::object();\n"
        << "    c.config.plugins[\"updater\"] = nlohmann::json::object();\n"
        << "    c.config.plugins[\"updater\"][\"endpoints\"] = nlohmann::json::array();\n";
    for (const auto& ep : updater.at("endpoints"))
        src << "    c.config.plugins[\"updater\"][\"endpoints\"].push_back(" << str(ep) << ");\n";
    src << "    c.config.plugins[\"updater\"][\"pubkey\"] = " << str(updater.at("pubkey")) << ";\n"
        << "    c.config.plugins[\"updater\"][\"windows\"] = nlohmann::json::object({{\"installMode\", "
        << str(updater.at("windows").at("installMode")) << "}});\n";

    src << "    std::vector<std::string> script_hashes;\n";
    for (const auto& [name, hash] : hashes) src << "    script_hashes.push_back(" << cpp_string(hash) << ");\n";
    src << "    c.assets = AssetTable(k_entries, k_hash_key, k_slots, std::move(script_hashes));\n";

    src << "    c.package.name = " << str(pkg.at("name")) << ";\n"
        << "    {\n        auto v = SemVer::parse(" << str(config.at("version")) << ");\n"
        << "        if (!v) unwrap_failed(\"unexpected character in version\");\n"
        << "        c.package.version = *v;\n    }\n"
        << "    c.package.authors = " << str(pkg.at("authors")) << ";\n"
        << "    c.package.description = " << str(pkg.at("description")) << ";\n"
        << "    c.package.package_name = " << str(pkg.at("packageName")) << ";\n";

    src << "    c.default_window_icon = Icon{16, 16, std::vector<std::uint8_t>(k_window_icon, k_window_icon + sizeof "
           "k_window_icon)};\n"
        << "    c.access = generated_access_rules();\n"
        << "    return c;\n}\n\n}  // namespace vessa\n";

    fs::create_directories(out.parent_path());
    std::string text = src.str();
    // Leave the file alone when nothing changed, so the build does not recompile it.
    if (fs::exists(out) && read_file(out) == text) return 0;
    std::ofstream(out, std::ios::binary) << text;
    return 0;
}

int main(int argc, char** argv) { return gen::run_tool("gen_context", run, argc, argv); }
