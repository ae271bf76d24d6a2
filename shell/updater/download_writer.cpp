#include "updater/download_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace updater {
namespace {

std::string write_all(int fd, const unsigned char* p, std::size_t left) {
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return "cannot write the download: " + std::string(std::strerror(errno));
        }
        p += w;
        left -= std::size_t(w);
    }
    return {};
}

}  // namespace

DownloadWriter::DownloadWriter(int fd, Verifier& verifier)
    : m_fd(fd), m_verifier(verifier), m_storage(new unsigned char[kBlockSize * kBlocks]) {
    m_hasher = std::thread([this] { hash_blocks(); });
    m_file_writer = std::thread([this] { write_blocks(); });
}

DownloadWriter::~DownloadWriter() {
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    stop();
}

void DownloadWriter::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_hasher.joinable()) m_hasher.join();
    if (m_file_writer.joinable()) m_file_writer.join();
}

bool DownloadWriter::next_block(const std::uint64_t& done, std::size_t* size) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return done < m_handed || m_closing; });
    // After a failure or when abandoned the rest is only let through, so that `append` never waits.
    if (done == m_handed || m_abandoned) return false;
    *size = m_error.empty() ? m_sizes[done % kBlocks] : 0;
    return true;
}

void DownloadWriter::consumed(std::uint64_t& done) {
    {
        const std::lock_guard lock(m_mutex);
        ++done;
    }
    m_changed.notify_all();
}

void DownloadWriter::hash_blocks() {
    std::size_t size = 0;
    while (next_block(m_hashed, &size)) {
        m_verifier.update(std::span<const unsigned char>(block(m_hashed), size));
        consumed(m_hashed);
    }
}

void DownloadWriter::write_blocks() {
    off_t offset = 0;
    std::size_t size = 0;
    while (next_block(m_written, &size)) {
        std::string failure = write_all(m_fd, block(m_written), size);
        if (!failure.empty()) {
            const std::lock_guard lock(m_mutex);
            if (m_error.empty()) m_error = std::move(failure);
        } else if (size > 0) {  // a length of zero would mean "to the end of the file"
            // Start putting the block on the disk now rather than all of it at the final sync,
            // which then has little left to wait for. Only a hint: the sync still decides.
            ::sync_file_range(m_fd, offset, off_t(size), SYNC_FILE_RANGE_WRITE);
            offset += off_t(size);
        }
        consumed(m_written);
    }
}

void DownloadWriter::hand_over() {
    {
        const std::lock_guard lock(m_mutex);
        m_sizes[m_handed % kBlocks] = m_filled;
        ++m_handed;
    }
    m_filled = 0;
    m_changed.notify_all();
}

bool DownloadWriter::append(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        if (m_filled == 0) {
            // The next block's slot must be free of both consumers.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_handed - std::min(m_hashed, m_written) < kBlocks; });
        }
        const std::size_t n = std::min(bytes.size(), kBlockSize - m_filled);
        std::memcpy(block(m_handed) + m_filled, bytes.data(), n);
        m_filled += n;
        bytes = bytes.subspan(n);
        if (m_filled == kBlockSize) hand_over();
    }
    const std::lock_guard lock(m_mutex);
    return m_error.empty();
}

vessa::Result<void> DownloadWriter::finish() {
    if (m_filled > 0) hand_over();
    stop();
    const std::lock_guard lock(m_mutex);
    if (!m_error.empty()) return vessa::Error{m_error};
    return {};
}

std::string DownloadWriter::error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
}

}  // namespace updater
