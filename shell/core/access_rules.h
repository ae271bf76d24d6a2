#pragma once
// Which window may call which command: the permission vocabulary of every command namespace, the
// grants resolved per command key, and the plugins' scopes. Written by tools/gen_access from
// config/permissions and config/capabilities, read-only once built.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/glob.h"

namespace vessa {

/// Whether the calling page is one of the program's own (served at vessa://localhost/) or not.
enum class PageOrigin { Local, Remote };

/// A window or web-view label pattern: its text and compiled glob.
using WindowPattern = Glob;

/// Values a plugin allows and denies (for the opener: objects {"url": pattern}).
struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

/// One permission of a namespace: "allow-x" allows command x, "deny-x" denies it; a scope
/// permission names no command and carries scope values.
struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
};

/// The permissions a namespace offers and its default set. A default-set identifier names a
/// permission of the same manifest ("allow-version") or another manifest's default set
/// ("core:path:default").
struct PermissionManifest {
    std::vector<std::string> default_set;  // stored order
    std::map<std::string, PermissionEntry> permissions;
};

/// Who may call one command: one entry per window pattern.
struct GrantEntry {
    std::vector<WindowPattern> windows;
    std::vector<WindowPattern> webviews;
    std::optional<std::uint64_t> scope;  // index into AccessRules::command_scopes
    PageOrigin context = PageOrigin::Local;
};

/// The grants of one command key ("plugin:" + plugin + "|" + command), entries ordered by pattern.
struct CommandGrant {
    std::string key;
    std::vector<GrantEntry> entries;
};

struct AccessRules {
    std::map<std::string, PermissionManifest> manifests;  // by namespace
    std::map<std::string, CommandGrant> granted;          // by command key
    std::map<std::string, CommandGrant> denied;           // by command key
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // by plugin name
    bool own_permissions = false;                // whether the program's own (non-plugin) commands are described
};

}  // namespace vessa
