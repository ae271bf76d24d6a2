/*
 * Turns JSON objects into profile files and back. Reading takes a file's whole text, parses it and
 * keeps the result if it is an object; saving serialises the contents, makes the folder and hands
 * the text to the atomic writer. In between, a store edits a JSON object in memory, so a change
 * reaches the disk at the next save. Lookups and edits rely on the contents being an object, which
 * loading, clearing and resetting preserve.
 */
#include "files/store_file.h"

#include "files/atomic_file.h"

namespace vessa {
namespace {

// Serves both JSON types, whose key order decides the text: with b set before a, json writes a
// first and ordered_json b.
template <typename Json>
std::string profile_text(const Json& value) {
    // Values come from parsed JSON and are valid UTF-8; replacing anything else beats throwing
    // in the middle of a save.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

nlohmann::json object_or_empty(nlohmann::json value) {
    return value.is_object() ? std::move(value) : nlohmann::json::object();
}

std::optional<nlohmann::json> json_object_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The parser must consume the whole text, so "{} {}" fails at its second object, just as an
    // empty text fails.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;  // also the "discarded" value of a failed parse
    return value;
}

}  // namespace

std::string to_profile_text(const nlohmann::json& value) { return profile_text(value); }
std::string to_profile_text(const nlohmann::ordered_json& value) { return profile_text(value); }

std::optional<nlohmann::json> read_json_object_file(const std::filesystem::path& path) {
    return json_object_of(read_whole_file(path));
}

std::optional<nlohmann::json> read_json_object_file_in(const std::filesystem::path& folder,
                                                       const std::filesystem::path& relative) {
    return json_object_of(read_whole_file_in(folder, relative));
}

Result<void> save_profile_file_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                  std::string_view text) {
    // The folder must exist before the writer can reach into it; sub-folders named in `relative`
    // are left to the writer, which follows no link.
    if (Result<void> created = create_folders(folder); !created) return created;
    return write_file_atomically_in(folder, relative, text);
}

Result<void> save_profile_file(const std::filesystem::path& path, std::string_view text) {
    // A bare name such as "x.json" has no parent, so there is no folder to create.
    if (path.has_parent_path()) {
        if (Result<void> created = create_folders(path.parent_path()); !created) return created;
    }
    return write_file_atomically(path, text);
}

// `m_defaults` is declared before `m_contents` and so is initialised first, ready to be copied.
StoreFile::StoreFile(nlohmann::json defaults)
    : m_defaults(object_or_empty(std::move(defaults))), m_contents(m_defaults) {}

StoreFile StoreFile::load(const std::filesystem::path& path, nlohmann::json defaults) {
    StoreFile store(std::move(defaults));
    // A stored object replaces the defaults whole, with no merge: defaults {"a":1} and a file
    // {"b":2} give just b. If nothing was read, the constructor's contents stay.
    if (std::optional<nlohmann::json> stored = read_json_object_file(path)) store.m_contents = std::move(*stored);
    return store;
}

StoreFile StoreFile::load_in(const std::filesystem::path& folder, const std::filesystem::path& relative) {
    StoreFile store;
    if (std::optional<nlohmann::json> stored = read_json_object_file_in(folder, relative))
        store.m_contents = std::move(*stored);
    return store;
}

// Returns a copy; a key holding null gives a JSON null, not the nothing of an absent key.
std::optional<nlohmann::json> StoreFile::get(std::string_view key) const {
    const auto found = m_contents.find(key);
    if (found == m_contents.end()) return std::nullopt;
    return *found;
}

void StoreFile::set(const std::string& key, nlohmann::json value) { m_contents[key] = std::move(value); }

bool StoreFile::remove(std::string_view key) {
    const auto found = m_contents.find(key);
    if (found == m_contents.end()) return false;
    m_contents.erase(found);
    return true;
}

bool StoreFile::has(std::string_view key) const { return m_contents.contains(key); }

std::vector<std::string> StoreFile::keys() const {
    std::vector<std::string> result;
    for (const auto& [key, value] : m_contents.items()) result.push_back(key);
    return result;
}

std::vector<nlohmann::json> StoreFile::values() const {
    std::vector<nlohmann::json> result;
    for (const auto& [key, value] : m_contents.items()) result.push_back(value);
    return result;
}

std::vector<StoreFile::Entry> StoreFile::entries() const {
    std::vector<Entry> result;
    for (const auto& [key, value] : m_contents.items()) result.emplace_back(key, value);
    return result;
}

std::size_t StoreFile::length() const { return m_contents.size(); }

void StoreFile::clear() { m_contents = nlohmann::json::object(); }

// Copies the defaults, so they survive later edits and can be restored again.
void StoreFile::reset() { m_contents = m_defaults; }

std::string StoreFile::serialize() const { return to_profile_text(m_contents); }

Result<void> StoreFile::save(const std::filesystem::path& path) const { return save_profile_file(path, serialize()); }

}  // namespace vessa
