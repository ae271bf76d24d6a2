// Unpacking update archives: a program tree comes out as it went in; an entry that could land
// outside the folder, or that no program tree holds, stops the unpacking.
#include "updater/archive_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace updater {
namespace {

using test::ArchiveEntry;
namespace fs = std::filesystem;

// The order of the entries is part of the test. icons/32x32.png comes before the entry for icons,
// and lib has no entry at all, so unpacking has to create missing parents itself and still give
// icons its 0750 when that entry arrives last.
TEST(UnpackArchive, KeepsFilesFoldersLinksAndModes) {
    test::TempDir tmp;
    const auto archive = tmp.path() / "tree.tar.gz";
    test::make_archive(archive, {
                                    {ArchiveEntry::Dir, "./", "", 0755},
                                    {ArchiveEntry::File, "./parlando", "program", 0755},
                                    {ArchiveEntry::File, "lib/libx.so.1", "library", 0644},
                                    {ArchiveEntry::Symlink, "lib/libx.so", "libx.so.1", 0777},
                                    {ArchiveEntry::Symlink, "lib/up", "../parlando", 0777},
                                    {ArchiveEntry::File, "icons/32x32.png", "png", 06755},
                                    {ArchiveEntry::Dir, "icons", "", 0750},
                                });
    const auto out = tmp.path() / "out";
    fs::create_directory(out);
    auto result = unpack_archive(archive, out);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(test::read_file(out / "parlando"), "program");
    // perms::all is 0777, so this comparison leaves out the set-id and sticky bits; the raw stat
    // further down looks at those.
    EXPECT_EQ(fs::status(out / "parlando").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(test::read_file(out / "lib/libx.so"), "library");
    // A target with ".." is fine as long as it stays inside: from lib, ../parlando leads to the
    // program in out.
    EXPECT_EQ(fs::read_symlink(out / "lib/up"), "../parlando");
    EXPECT_EQ(fs::status(out / "icons").permissions() & fs::perms::all, fs::perms(0750));
    // Set-id bits never survive.
    struct stat st {};
    ASSERT_EQ(::stat((out / "icons/32x32.png").c_str(), &st), 0);
    // The mask 07777 keeps the set-id bits visible, so 06755 packed has to come out as exactly
    // 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

struct Refusal {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* reason;  // part of the error text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal; without it a failing case is printed as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class UnpackRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(UnpackRefusal, StopsWithoutWritingOutside) {
    const Refusal& c = GetParam();
    test::TempDir tmp;
    const auto archive = tmp.path() / "bad.tar.gz";
    test::make_archive(archive, c.entries);
    // Two levels deep, so that ../evil would land in deep/evil and ../../evil beside deep, both
    // still in the scratch folder where the checks below can see them.
    const auto out = tmp.path() / "deep/out";
    fs::create_directories(out);
    auto result = unpack_archive(archive, out);
    ASSERT_FALSE(result);
    // Matching the reason keeps a case from passing on some other failure, such as an archive that
    // could not be read.
    EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    // Nothing landed beside the folder.
    EXPECT_FALSE(fs::exists(tmp.path() / "evil"));
    EXPECT_FALSE(fs::exists(tmp.path() / "deep/evil"));
}

// Put first in several cases, so that the refusal has to come after a good entry has already been
// accepted.
const ArchiveEntry kProgram{ArchiveEntry::File, "parlando", "program", 0755};

// Names are refused for the ".." itself, links for where they lead: lib/evil -> ../../evil climbs
// from out/lib to beside out.
INSTANTIATE_TEST_SUITE_P(
    Entries, UnpackRefusal,
    testing::Values(
        Refusal{"absolute name", {kProgram, {ArchiveEntry::File, "/tmp/evil", "x"}}, "absolute"},
        Refusal{"parent component", {kProgram, {ArchiveEntry::File, "../evil", "x"}}, "\"..\""},
        Refusal{"parent component deeper", {{ArchiveEntry::File, "lib/../../evil", "x"}}, "\"..\""},
        Refusal{"link to an absolute path", {{ArchiveEntry::Symlink, "etc", "/etc", 0777}}, "link pointing outside"},
        Refusal{
            "link climbing out", {{ArchiveEntry::Symlink, "lib/evil", "../../evil", 0777}}, "link pointing outside"},
        // Read name by name, "a/a/../.." stays inside; through the link "a" -> "." it climbs out.
        Refusal{"link climbing out through a link",
                {{ArchiveEntry::Symlink, "a", ".", 0777}, {ArchiveEntry::Symlink, "evil", "a/a/../..", 0777}},
                "link pointing outside"},
        Refusal{"write through a link",
                {{ArchiveEntry::Dir, "sub", "", 0755},
                 {ArchiveEntry::Symlink, "lnk", "sub", 0777},
                 {ArchiveEntry::File, "lnk/file", "x"}},
                "is not a folder"},
        Refusal{"hard link", {kProgram, {ArchiveEntry::Hardlink, "copy", "parlando"}}, "hard links"},
        Refusal{"device", {{ArchiveEntry::CharDevice, "null", ""}}, "devices"},
        Refusal{"fifo", {{ArchiveEntry::Fifo, "pipe", ""}}, "fifos"},
        Refusal{"file twice", {kProgram, kProgram}, "twice"}),
    [](const testing::TestParamInfo<Refusal>& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so "link climbing out" becomes
        // link_climbing_out. The cast is needed because isalnum is undefined for negative values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(UnpackArchive, RefusesWhatIsNoArchive) {
    test::TempDir tmp;
    const auto out = tmp.path() / "out";
    fs::create_directory(out);
    // Several tar blocks of plain text, so the refusal cannot come from an empty file. The wording
    // of the error is left open.
    test::write_file(tmp.path() / "garbage.tar.gz", std::string(4096, 'x'));
    auto result = unpack_archive(tmp.path() / "garbage.tar.gz", out);
    ASSERT_FALSE(result);
}

}  // namespace
}  // namespace updater
