#pragma once
// The application context: everything the shell needs to run the program, compiled in at build time
// and read-only once built.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/access_authority.h"
#include "core/asset_table.h"
#include "core/semver.h"
#include "core/window_options.h"

namespace vessa {

struct SecuritySettings {
    bool csp = false;  // no content-security policy, also not for development
    std::string pattern = "plain";
    bool asset_protocol_enabled = false;  // no scope: no local file is reachable through it
};

struct BuildSettings {
    std::string dev_url;        // parsed as a URL when the context is built
    std::string frontend_dist;  // "../dist"
};

struct BundleSettings {
    std::vector<std::string> icons;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowOptions> windows;
    bool with_global_vessa = false;
    bool macos_private_api = true;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    nlohmann::json plugins;  // keyed by plugin name; only "updater"
};

struct PackageDetails {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom
};

struct Context {
    ShellConfig config;
    PackageDetails package;
    AssetTable assets;
    Icon default_window_icon;
    AccessAuthority access;
};

/// Builds the context from the constants the generator wrote. Throws on a failed parse.
Context create_context();

}  // namespace vessa
