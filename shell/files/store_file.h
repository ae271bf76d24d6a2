#pragma once
// A store: the key-value pairs a page keeps in one file of the application-data folder, held in
// memory and written back whole.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vessa {

// The text form of every profile file: two-space indentation, ": " after a key, "{}" and "[]" for
// empty containers, non-ASCII text as plain UTF-8, no line end after the last character.
std::string to_profile_text(const nlohmann::json& value);
std::string to_profile_text(const nlohmann::ordered_json& value);

// The JSON object in the file at `path`, or nothing when the file is missing, unreadable, not JSON
// or not an object.
std::optional<nlohmann::json> read_json_object_file(const std::filesystem::path& path);

// Creates the file's folder (and missing parents) and replaces the file with `text` atomically.
Result<void> save_profile_file(const std::filesystem::path& path, std::string_view text);

// The same two for the file `relative` inside `folder`, with no symbolic link followed below the
// folder (see write_file_atomically_in).
std::optional<nlohmann::json> read_json_object_file_in(const std::filesystem::path& folder,
                                                       const std::filesystem::path& relative);
Result<void> save_profile_file_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                  std::string_view text);

class StoreFile {
public:
    using Entry = std::pair<std::string, nlohmann::json>;

    // An empty store that `reset` returns to `defaults` (an object; anything else counts as empty).
    explicit StoreFile(nlohmann::json defaults = nlohmann::json::object());

    // The store kept at `path`. A missing, unreadable or malformed file, or one that holds no JSON
    // object, gives an empty store; the file is left alone (not created) until the first save.
    static StoreFile load(const std::filesystem::path& path, nlohmann::json defaults = nlohmann::json::object());
    // The store kept at `relative` inside `folder`, read with no symbolic link followed below it.
    static StoreFile load_in(const std::filesystem::path& folder, const std::filesystem::path& relative);

    // Keys come back in ascending byte order of their UTF-8 text, the same in every run.
    std::optional<nlohmann::json> get(std::string_view key) const;
    void set(const std::string& key, nlohmann::json value);
    bool remove(std::string_view key);  // true when the key was there
    bool has(std::string_view key) const;
    std::vector<std::string> keys() const;
    std::vector<nlohmann::json> values() const;
    std::vector<Entry> entries() const;
    std::size_t length() const;
    void clear();
    void reset();

    const nlohmann::json& contents() const { return m_contents; }
    std::string serialize() const;
    // Creates the folder (and missing parents) and replaces the file atomically.
    Result<void> save(const std::filesystem::path& path) const;

private:
    nlohmann::json m_defaults;
    nlohmann::json m_contents;
};

}  // namespace vessa
