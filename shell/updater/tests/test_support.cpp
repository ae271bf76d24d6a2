/*
 * Gives the tests real files, archives, signatures and a running feed instead of mocks. Archives
 * are written through libarchive and signed by starting the minisign program, and the feed is a
 * Node child process that reports its port on its first line of output. Scratch folders and the
 * feed process last as long as the objects that hold them. Set-up steps such as signing or
 * starting the feed throw when they fail, so that a test does not go on with half-made fixtures.
 */
#include "test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// POSIX leaves this declaration to the program; both spawns pass it on so that children get the
// test's environment.
extern char** environ;

namespace updater::test {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not as an exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text, int mode) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode is set. Setting the mode explicitly makes it independent of the umask.
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, std::filesystem::perms(mode));
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlando-updater-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the path may be taken from the buffer only after the
    // call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps the destructor from throwing when something cannot be
    // removed.
    std::filesystem::remove_all(m_path, ec);
}

void make_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write archive");
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case ArchiveEntry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The tar header carries the size, so it has to be known before the header is
                // written; libarchive drops data beyond it.
                archive_entry_set_size(entry, la_int64_t(e.content.size()));
                break;
            case ArchiveEntry::Dir:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ArchiveEntry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case ArchiveEntry::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case ArchiveEntry::CharDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdevmajor(entry, 1);
                archive_entry_set_rdevminor(entry, 3);
                break;
            case ArchiveEntry::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(a, entry);
        // For links, content is the target and already sits in the header; only files have a body.
        if (e.kind == ArchiveEntry::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the gzip stream; without it the file would
    // be cut short.
    archive_write_close(a);
    archive_write_free(a);
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // No PATH search takes place, so the first argument has to be a path. A program that cannot be
    // started and one killed by a signal both give -1.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path test_secret_key() { return UPDATE_KEY_FIXTURES "/minisign.key"; }

std::string test_public_key_base64() {
    std::string text = read_file(UPDATE_KEY_FIXTURES "/minisign.pub.b64");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void sign(const std::filesystem::path& file, const std::filesystem::path& secret_key,
          const std::string& trusted_comment) {
    // Tests and tampering helpers look for the signature at exactly this name, hence the explicit
    // -x.
    std::filesystem::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{MINISIGN_PROGRAM, "-S", "-q",        "-s", secret_key.string(), "-m",
                                  file.string(),    "-x", sig.string()};
    if (!trusted_comment.empty()) argv.insert(argv.end(), {"-t", trusted_comment});
    if (run(argv) != 0) throw std::runtime_error("minisign could not sign " + file.string());
}

Feed::Feed(const std::filesystem::path& dir, const std::string& mode) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {NODE_PROGRAM, UPDATE_FEED_SCRIPT, "--port", "0",
                                     "--dir",      dir.string(),       "--mode", mode};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    int spawned = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start the stand-in feed");
    // The parent has closed its own write end above, so a child that dies early gives end of file
    // here instead of an endless wait.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "update-feed listening on ";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("the stand-in feed did not start: " + line);
    // Whatever follows the prefix has to start with the port: "update-feed listening on 41235"
    // gives 41235.
    m_port = std::stoi(line.substr(prefix.size()));
}

Feed::~Feed() {
    // The guard matters because kill with -1 would signal every process the user may signal.
    // Waiting afterwards reaps the child.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string Feed::endpoint_template() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/parlando/{{target}}/{{arch}}/{{current_version}}";
}

}  // namespace updater::test
