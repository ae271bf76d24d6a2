#pragma once
// The tail of a download: every byte into the signature check and into the archive file, each on a
// thread of its own. Hashing and writing each cost about as much as receiving, so doing them one
// after the other on the receiving thread makes the download as slow as all three together. Here
// the receiver only copies into a small ring of fixed blocks, which also bounds the memory
// whatever the archive's size, and waits only when every block is still being hashed or written.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "core/result.h"
#include "minisign/minisign.h"

namespace updater {

class DownloadWriter {
public:
    /// Feeds `verifier` and writes to `fd` (an empty file, written from its start). Neither may be
    /// used by anyone else until `finish` returns or the writer is gone.
    DownloadWriter(int fd, Verifier& verifier);
    /// Without `finish`: drops what is still waiting and stops.
    ~DownloadWriter();
    DownloadWriter(const DownloadWriter&) = delete;
    DownloadWriter& operator=(const DownloadWriter&) = delete;

    /// Takes the next bytes of the download. False once a write has failed; `error` says why.
    bool append(std::span<const unsigned char> bytes);
    /// Hands over the rest and waits until every byte is checked and written.
    vessa::Result<void> finish();
    std::string error() const;

    static constexpr std::size_t kBlockSize = std::size_t{512} * 1024;
    static constexpr std::size_t kBlocks = 4;

private:
    unsigned char* block(std::uint64_t sequence) const { return m_storage.get() + sequence % kBlocks * kBlockSize; }
    void hash_blocks();
    void write_blocks();
    // Waits for the block after `done` (a consumer's count); false when there is none to come.
    bool next_block(const std::uint64_t& done, std::size_t* size);
    void consumed(std::uint64_t& done);
    void hand_over();
    void stop();

    int m_fd;
    Verifier& m_verifier;
    std::unique_ptr<unsigned char[]> m_storage;
    std::size_t m_filled = 0;  // of the block being filled by `append`, not yet shared

    // Blocks are numbered in download order; block n lives in slot n % kBlocks and may be filled
    // again once both consumers are past it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<std::size_t, kBlocks> m_sizes{};
    std::uint64_t m_handed = 0;   // blocks handed over by `append`
    std::uint64_t m_hashed = 0;   // of them, through the signature check
    std::uint64_t m_written = 0;  // of them, written to the file
    bool m_closing = false;       // nothing more will come
    bool m_abandoned = false;     // what still waits is of no use
    std::string m_error;          // the first failure, once there is one
    std::thread m_hasher;
    std::thread m_file_writer;
};

}  // namespace updater
