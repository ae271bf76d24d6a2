#include "files/atomic_file.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/store_file.h"
#include "temp_folder.h"

namespace vessa {
namespace {

using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

std::size_t entries_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST(AtomicFile, CreatesAndReplacesLeavingNoTemporaryFile) {
    TempFolder folder;
    const auto path = folder / "data.json";
    ASSERT_TRUE(write_file_atomically(path, "first"));
    ASSERT_TRUE(write_file_atomically(path, "second, longer"));
    ASSERT_TRUE(write_file_atomically(path, ""));
    EXPECT_EQ(read_text(path), "");
    ASSERT_TRUE(write_file_atomically(path, "last"));
    EXPECT_EQ(read_text(path), "last");
    EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(AtomicFile, FailureNamesThePathAndLeavesTheOldFileAndNoTemporaryFile) {
    TempFolder folder;
    // The rename over a folder fails after the temporary file is written and flushed.
    const auto target = folder / "taken";
    std::filesystem::create_directory(target);
    write_text(target / "inside", "old");

    const Result<void> result = write_file_atomically(target, "new");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(target.string()), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("Is a directory"), std::string::npos) << result.error().message;
    EXPECT_EQ(read_text(target / "inside"), "old");
    EXPECT_EQ(entries_in(folder.path()), 1u);

    const Result<void> missing = write_file_atomically(folder / "no-such-folder" / "x.json", "new");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
}

TEST(AtomicFile, ReadWholeFileRefusesWhatIsNotARegularFile) {
    TempFolder folder;
    write_text(folder / "a", "content");
    EXPECT_EQ(read_whole_file(folder / "a"), "content");
    EXPECT_EQ(read_whole_file(folder / "missing"), std::nullopt);
    EXPECT_EQ(read_whole_file(folder.path()), std::nullopt);
}

// A child process saves two large stores in turn and is killed at varying points of a save; the
// file must always be one of them, whole.
TEST(AtomicFile, KilledWriterNeverLeavesATornFile) {
    TempFolder folder;
    const auto path = folder / "big.json";
    StoreFile first, second;
    for (int i = 0; i < 10000; ++i) {
        first.set("key-" + std::to_string(i), std::string(100, 'a'));
        second.set("key-" + std::to_string(i), nlohmann::json{{"n", i}, {"text", std::string(120, 'b')}});
    }
    const std::string texts[] = {first.serialize(), second.serialize()};
    ASSERT_TRUE(write_file_atomically(path, texts[0]));

    // Rounds go on until enough kills have hit a save in progress (most do; a few land between saves).
    int interrupted_saves = 0;
    for (int round = 0; round < 40 && interrupted_saves < 4; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            for (unsigned n = 1;; ++n) {
                if (!write_file_atomically(path, texts[n % 2])) ::_exit(2);
                // Report each finished save; the parent kills during one of the next saves.
                if (::write(pipe_fds[1], "s", 1) != 1) ::_exit(3);
            }
        }
        ::close(pipe_fds[1]);
        char byte;
        for (int saves = 0; saves <= round % 3; ++saves) ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipe_fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;

        const std::string text = read_text(path);
        EXPECT_TRUE(text == texts[0] || text == texts[1]) << "round " << round << ": torn file of " << text.size();
        EXPECT_EQ(StoreFile::load(path).length(), 10000u);
        // A killed save leaves its temporary file behind; it proves the kill hit a save in progress.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.path() != path) {
                ++interrupted_saves;
                std::filesystem::remove(entry.path());
            }
        }
    }
    EXPECT_EQ(interrupted_saves, 4) << "too few kills landed inside a save";
}

}  // namespace
}  // namespace vessa
