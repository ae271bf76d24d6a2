// Build-time generator of the command grants: reads the permission files (command names per
// namespace) and the grant sets, resolves every grant set into per-key grants and writes one C++
// source file whose generated_access_rules() builds AccessRules from constants.
//
//   gen_access --config-dir DIR --out FILE
//
// config/permissions/*.json: {"namespace", "commands", ["scopePermissions"], "default"}. Every
//   command C gives "allow-" + D and "deny-" + D, D being C with "_" turned into "-"; a scope
//   permission names no command and carries {"allow": [...], "deny": [...]} scope values.
// config/capabilities/*.json: {"identifier", ["description"], "windows", "permissions"}, each
//   permission written namespace + ":" + identifier ("core:window:allow-close", "store:default").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gen_common.h"

#include "core/glob.h"

namespace fs = std::filesystem;
using nlohmann::json;

using gen::cpp_string;
using gen::fail;
using gen::read_file;

namespace {

std::string cpp_strings(const std::vector<std::string>& items) {
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
    return out + "}";
}

std::string cpp_json_values(const std::vector<json>& values) {
    std::string out = "std::vector<nlohmann::json>{";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + std::string("nlohmann::json::parse(R\"json(") + values[i].dump() + ")json\")";
    return out + "}";
}

struct Permission {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    std::optional<std::vector<json>> scope_allow;
    std::optional<std::vector<json>> scope_deny;
};

struct Manifest {
    std::vector<std::string> default_set;
    std::map<std::string, Permission> permissions;
};

std::vector<json> json_list(const json& doc, const char* key, const std::string& where) {
    if (!doc.contains(key)) return {};
    if (!doc[key].is_array()) fail(where + ": \"" + key + "\" must be an array");
    return doc[key].get<std::vector<json>>();
}

std::vector<std::string> string_list(const json& doc, const char* key, const std::string& where) {
    if (!doc.contains(key) || !doc[key].is_array()) fail(where + ": \"" + key + "\" must be an array of strings");
    std::vector<std::string> out;
    for (const auto& v : doc[key]) {
        if (!v.is_string() || v.get<std::string>().empty()) fail(where + ": \"" + key + "\" holds a non-text value");
        out.push_back(v.get<std::string>());
    }
    return out;
}

void only_keys(const json& doc, std::set<std::string> allowed, const std::string& where) {
    if (!doc.is_object()) fail(where + ": not a JSON object");
    for (const auto& [k, v] : doc.items())
        if (!allowed.count(k)) fail(where + ": unknown key \"" + k + "\"");
}

std::vector<fs::path> json_files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) fail("no .json files in " + dir.string());
    return files;
}

json parse_file(const fs::path& p) {
    try {
        return json::parse(read_file(p));
    } catch (const json::exception& e) {
        fail(p.string() + ": " + e.what());
    }
}

std::map<std::string, Manifest> read_manifests(const fs::path& dir) {
    std::map<std::string, Manifest> manifests;
    for (const auto& path : json_files(dir)) {
        const std::string where = path.filename().string();
        json doc = parse_file(path);
        only_keys(doc, {"namespace", "commands", "scopePermissions", "default"}, where);
        if (!doc.contains("namespace") || !doc["namespace"].is_string()) fail(where + ": \"namespace\" must be text");
        std::string ns = doc["namespace"].get<std::string>();
        if (ns.empty() || ns.find('|') != std::string::npos) fail(where + ": bad namespace \"" + ns + "\"");
        if (manifests.count(ns)) fail(where + ": namespace \"" + ns + "\" declared twice");
        Manifest m;
        auto add = [&](const std::string& id, Permission p) {
            if (!m.permissions.emplace(id, std::move(p)).second) fail(where + ": permission \"" + id + "\" twice");
        };
        for (const auto& command : string_list(doc, "commands", where)) {
            if (command.find('|') != std::string::npos) fail(where + ": bad command \"" + command + "\"");
            std::string dashed = command;
            std::replace(dashed.begin(), dashed.end(), '_', '-');
            add("allow-" + dashed, Permission{{command}, {}, {}, {}});
            add("deny-" + dashed, Permission{{}, {command}, {}, {}});
        }
        if (doc.contains("scopePermissions")) {
            if (!doc["scopePermissions"].is_object()) fail(where + ": \"scopePermissions\" must be an object");
            for (const auto& [id, scope] : doc["scopePermissions"].items()) {
                only_keys(scope, {"allow", "deny"}, where + " " + id);
                Permission p;
                if (scope.contains("allow")) p.scope_allow = json_list(scope, "allow", where + " " + id);
                if (scope.contains("deny")) p.scope_deny = json_list(scope, "deny", where + " " + id);
                add(id, std::move(p));
            }
        }
        m.default_set = string_list(doc, "default", where);
        manifests.emplace(ns, std::move(m));
    }
    return manifests;
}

// "core:window:allow-close" -> ("core:window", "allow-close"); "store:default" -> ("store", "default").
std::pair<std::string, std::string> split_reference(const std::string& ref) {
    auto colon = ref.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == ref.size())
        fail("permission reference \"" + ref + "\" is not namespace:identifier");
    return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// The plugin name in a command key: the namespace without a leading "core:".
std::string plugin_name(const std::string& ns) { return ns.starts_with("core:") ? ns.substr(5) : ns; }

struct Resolved {
    std::map<std::string, std::set<std::string>> key_patterns;  // command key -> window patterns
    std::map<std::string, std::vector<json>> scope_allow;       // plugin -> global scope values
    std::map<std::string, std::vector<json>> scope_deny;
};

class Resolver {
public:
    Resolver(const std::map<std::string, Manifest>& manifests) : m_manifests(manifests) {
        // Check every default set, also those no grant set uses.
        for (const auto& [ns, m] : m_manifests) collect_default(ns, {});
    }

    // Every (namespace, permission) a reference stands for, default sets expanded.
    std::vector<std::pair<std::string, std::string>> expand(const std::string& ref) const {
        auto [ns, id] = split_reference(ref);
        if (!m_manifests.count(ns)) fail("unknown namespace in \"" + ref + "\"");
        if (id == "default") return collect_default(ns, {});
        if (!m_manifests.at(ns).permissions.count(id)) fail("unknown permission \"" + ref + "\"");
        return {{ns, id}};
    }

private:
    std::vector<std::pair<std::string, std::string>> collect_default(const std::string& ns,
                                                                     std::vector<std::string> seen) const {
        if (std::find(seen.begin(), seen.end(), ns) != seen.end()) fail("default sets refer to each other: " + ns);
        seen.push_back(ns);
        std::vector<std::pair<std::string, std::string>> out;
        const Manifest& m = m_manifests.at(ns);
        for (const auto& item : m.default_set) {
            if (m.permissions.count(item)) {
                out.emplace_back(ns, item);
                continue;
            }
            auto [other, id] = split_reference(item);
            if (id != "default" || !m_manifests.count(other))
                fail("default set of \"" + ns + "\" names unknown \"" + item + "\"");
            auto nested = collect_default(other, seen);
            out.insert(out.end(), nested.begin(), nested.end());
        }
        return out;
    }

    const std::map<std::string, Manifest>& m_manifests;
};

Resolved read_grant_sets(const fs::path& dir, const std::map<std::string, Manifest>& manifests) {
    Resolver resolver(manifests);
    Resolved out;
    std::set<std::string> identifiers;
    for (const auto& path : json_files(dir)) {
        const std::string where = path.filename().string();
        json doc = parse_file(path);
        only_keys(doc, {"identifier", "description", "windows", "permissions"}, where);
        if (!doc.contains("identifier") || !doc["identifier"].is_string())
            fail(where + ": \"identifier\" must be text");
        if (!identifiers.insert(doc["identifier"].get<std::string>()).second) fail(where + ": identifier used twice");
        auto windows = string_list(doc, "windows", where);
        if (windows.empty()) fail(where + ": no window patterns");
        for (const auto& w : windows)
            if (auto g = vessa::Glob::compile(w); !g) fail(where + ": " + g.error().message);
        for (const auto& ref : string_list(doc, "permissions", where)) {
            for (const auto& [ns, id] : resolver.expand(ref)) {
                const Permission& p = manifests.at(ns).permissions.at(id);
                // Denials are never granted: a grant set only widens what a window may call.
                if (!p.denied.empty())
                    fail(where + ": \"" + ns + ":" + id + "\" denies commands; grant sets only allow");
                for (const auto& command : p.allowed) {
                    auto& patterns = out.key_patterns["plugin:" + plugin_name(ns) + "|" + command];
                    patterns.insert(windows.begin(), windows.end());
                }
                auto append = [](std::vector<json>& to, const std::vector<json>& values) {
                    for (const auto& v : values)
                        if (std::find(to.begin(), to.end(), v) == to.end()) to.push_back(v);
                };
                if (p.scope_allow) append(out.scope_allow[plugin_name(ns)], *p.scope_allow);
                if (p.scope_deny) append(out.scope_deny[plugin_name(ns)], *p.scope_deny);
            }
        }
    }
    return out;
}

std::string optional_values(const std::optional<std::vector<json>>& values) {
    return values ? cpp_json_values(*values) : "std::nullopt";
}

std::string generate(const std::map<std::string, Manifest>& manifests, const Resolved& grants) {
    std::ostringstream src;
    src << "// Generated by tools/gen_access from config/permissions and config/capabilities. Do not edit.\n"
        << "#include <optional>\n#include <stdexcept>\n#include <string>\n#include <utility>\n#include <vector>\n\n"
        << "#include \"core/generated_access.h\"\n\nnamespace vessa {\nnamespace {\n\n"
        << "void add(PermissionManifest& m, const char* id, std::vector<std::string> allowed, std::vector<std::string> "
           "denied,\n"
        << "         std::optional<std::vector<nlohmann::json>> scope_allow = std::nullopt,\n"
        << "         std::optional<std::vector<nlohmann::json>> scope_deny = std::nullopt) {\n"
        << "    m.permissions.emplace(id, PermissionEntry{id, std::move(allowed), std::move(denied), "
           "std::move(scope_allow),\n"
        << "                                              std::move(scope_deny)});\n}\n\n"
        << "// Each entry compiles its own pattern; a pattern that does not compile stops the context build.\n"
        << "GrantEntry entry(const char* window_pattern) {\n"
        << "    auto glob = Glob::compile(window_pattern);\n"
        << "    if (!glob) throw std::runtime_error(glob.error().message);\n"
        << "    return GrantEntry{{glob.take()}, {}, std::nullopt, PageOrigin::Local};\n}\n\n"
        << "void grant(AccessRules& r, const char* key, std::vector<GrantEntry> entries) {\n"
        << "    r.granted.emplace(key, CommandGrant{key, std::move(entries)});\n}\n\n"
        << "}  // namespace\n\nAccessRules generated_access_rules() {\n    AccessRules r;\n";
    for (const auto& [ns, m] : manifests) {
        src << "    {\n        PermissionManifest& m = r.manifests[" << cpp_string(ns) << "];\n"
            << "        m.default_set = " << cpp_strings(m.default_set) << ";\n";
        for (const auto& [id, p] : m.permissions) {
            src << "        add(m, " << cpp_string(id) << ", " << cpp_strings(p.allowed) << ", "
                << cpp_strings(p.denied);
            if (p.scope_allow || p.scope_deny)
                src << ", " << optional_values(p.scope_allow) << ", " << optional_values(p.scope_deny);
            src << ");\n";
        }
        src << "    }\n";
    }
    for (const auto& [key, patterns] : grants.key_patterns) {
        src << "    grant(r, " << cpp_string(key) << ", {";
        bool first = true;
        for (const auto& p : patterns) {  // std::set: pattern text order
            src << (first ? "" : ", ") << "entry(" << cpp_string(p) << ")";
            first = false;
        }
        src << "});\n";
    }
    std::set<std::string> scoped;
    for (const auto& [plugin, v] : grants.scope_allow) scoped.insert(plugin);
    for (const auto& [plugin, v] : grants.scope_deny) scoped.insert(plugin);
    for (const auto& plugin : scoped) {
        auto values = [&](const std::map<std::string, std::vector<json>>& from) {
            auto it = from.find(plugin);
            return cpp_json_values(it == from.end() ? std::vector<json>{} : it->second);
        };
        src << "    r.global_scopes[" << cpp_string(plugin) << "] = Scope{" << values(grants.scope_allow) << ", "
            << values(grants.scope_deny) << "};\n";
    }
    src << "    r.own_permissions = false;\n    return r;\n}\n\n}  // namespace vessa\n";
    return src.str();
}

}  // namespace

static int run(int argc, char** argv) {
    fs::path config_dir, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--config-dir")
            config_dir = argv[i + 1];
        else if (flag == "--out")
            out = argv[i + 1];
        else
            fail("unknown option " + flag);
    }
    if (config_dir.empty() || out.empty() || argc % 2 == 0) fail("usage: gen_access --config-dir DIR --out FILE");

    auto manifests = read_manifests(config_dir / "permissions");
    auto grants = read_grant_sets(config_dir / "capabilities", manifests);
    std::string text = generate(manifests, grants);

    fs::create_directories(out.parent_path());
    // Leave the file alone when nothing changed, so the build does not recompile it.
    if (fs::exists(out) && read_file(out) == text) return 0;
    std::ofstream(out, std::ios::binary) << text;
    return 0;
}

int main(int argc, char** argv) { return gen::run_tool("gen_access", run, argc, argv); }
