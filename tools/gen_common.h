#pragma once
// Helpers shared by the build-time generators.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace gen {

/// The generator's name in its error messages.
inline const char* g_tool = "generator";

[[noreturn]] inline void fail(const std::string& message) {
    std::cerr << g_tool << ": " << message << "\n";
    std::exit(1);
}

/// Runs a generator's body as `tool`; a malformed input ends the build step with its reason, not
/// with an uncaught exception.
inline int run_tool(const char* tool, int (*body)(int, char**), int argc, char** argv) {
    g_tool = tool;
    try {
        return body(argc, argv);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// A C++ string literal holding exactly `s`.
inline std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace gen
