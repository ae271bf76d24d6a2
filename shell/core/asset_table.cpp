/*
 * Looks up embedded files by exact path and unpacks their brotli streams. get hashes the path to a
 * single slot, confirms the entry found there and decodes its stream afresh on each call, with no
 * cache.
 */
#include "core/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace vessa {

// The entries and slots are only viewed, so their storage must outlive the table; the script
// hashes are owned.
AssetTable::AssetTable(std::span<const AssetEntry> entries, std::uint64_t key, std::span<const std::int16_t> slots,
                       std::vector<std::string> script_hashes)
    : m_entries(entries), m_key(key), m_slots(slots), m_script_hashes(std::move(script_hashes)) {}

std::uint64_t AssetTable::hash(std::string_view path, std::uint64_t key) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
    // Read as unsigned, so bytes from 0x80 up are not sign-extended into the hash.
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // Final mix so that neighbouring keys spread over the slots.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

const AssetEntry* AssetTable::find(std::string_view path) const {
    if (m_slots.empty()) return nullptr;
    // One probe is enough, as the index gives each stored path a slot of its own.
    auto slot = m_slots[hash(path, m_key) % m_slots.size()];
    if (slot < 0 || static_cast<size_t>(slot) >= m_entries.size()) return nullptr;
    const AssetEntry& e = m_entries[static_cast<size_t>(slot)];
    // An unknown path also lands on some slot, so the stored path has to be compared.
    return e.path == path ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::decode(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(stream.size() * 4);
    size_t avail_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::uint8_t buffer[65536];
    while (true) {
        size_t avail_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // next_out has moved past the bytes produced in this round, so only those are appended.
        out.insert(out.end(), buffer, next_out);
        // Bytes left over after the end of the stream make the whole result invalid.
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        // The buffer was full; the next round offers it again from the start, while the input
        // position carries on.
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // error, or the stream ended early
    }
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    const AssetEntry* e = find(path);
    if (!e) return std::nullopt;
    return decode(e->data);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view) const { return m_script_hashes; }

}  // namespace vessa
