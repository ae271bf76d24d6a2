#pragma once
// Helpers of the updater's tests: scratch folders, archives built entry by entry, signing with the
// real minisign tool, and the stand-in update feed as a child process.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace updater::test {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text, int mode = 0644);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct ArchiveEntry {
    enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
    std::string name;
    std::string content;  // file content, or link target
    int mode = 0644;
};
/// Writes a gzip-compressed tar archive holding exactly `entries`, names as given.
void make_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);

/// Runs a program and its arguments; returns its exit status.
int run(const std::vector<std::string>& argv);
/// Signs `file` into `file.minisig` with `secret_key` (unencrypted), with the trusted comment
/// `trusted_comment` (minisign's own when empty).
void sign(const std::filesystem::path& file, const std::filesystem::path& secret_key,
          const std::string& trusted_comment = {});
/// The repository's test key pair.
std::filesystem::path test_secret_key();
std::string test_public_key_base64();

/// The stand-in update feed, serving `dir` in `mode`, on a free loopback port.
class Feed {
public:
    Feed(const std::filesystem::path& dir, const std::string& mode);
    ~Feed();
    int port() const { return m_port; }
    std::string endpoint_template() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace updater::test
