#pragma once
// The embedded web files: request path -> brotli stream, with an exact-match perfect-hash index.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessa {

struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> data;  // one complete brotli stream
};

class AssetTable {
public:
    AssetTable() = default;
    /// `slots` holds, per hash slot, the index of the entry that lives there or -1.
    AssetTable(std::span<const AssetEntry> entries, std::uint64_t key, std::span<const std::int16_t> slots,
               std::vector<std::string> script_hashes);

    /// The served bytes of the file stored under exactly `path`, decoded anew into a buffer the caller
    /// owns; nothing when no entry has that path or its stream does not decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    /// Every entry in table order.
    std::span<const AssetEntry> list() const { return m_entries; }
    /// The content-security hashes that apply to `page`: the script hashes, then per-page hashes (none).
    std::vector<std::string> script_hashes(std::string_view page) const;
    const std::vector<std::string>& all_script_hashes() const { return m_script_hashes; }

    /// The index hash (64-bit FNV-1a over the path's bytes, seeded with `key`); shared with the generator.
    static std::uint64_t hash(std::string_view path, std::uint64_t key);
    static std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream);

private:
    const AssetEntry* find(std::string_view path) const;

    std::span<const AssetEntry> m_entries;
    std::uint64_t m_key = 0;
    std::span<const std::int16_t> m_slots;
    std::vector<std::string> m_script_hashes;
};

}  // namespace vessa
