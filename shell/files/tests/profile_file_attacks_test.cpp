// What a page (or another program of the same user) can plant in the application-data folder must
// neither stall the program, nor be read without bound, nor redirect a write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "files/app_data_path.h"
#include "files/atomic_file.h"
#include "files/store_file.h"
#include "temp_folder.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

struct PlantedFile {
    const char* name;
    std::function<void(const TempFolder&)> plant;  // puts something at folder/"store.json"
};

void PrintTo(const PlantedFile& p, std::ostream* os) { *os << p.name; }

class PlantedStoreFile : public testing::TestWithParam<PlantedFile> {};

// Each of these used to hang, follow the link or read everything; all read as an empty store now,
// through both the path and the folder-relative readers.
TEST_P(PlantedStoreFile, ReadsAsEmptyWithoutBlocking) {
    TempFolder folder;
    write_text(folder / "outside.json", R"({"secret": 1})");
    GetParam().plant(folder);
    EXPECT_EQ(read_whole_file(folder / "store.json"), std::nullopt);
    EXPECT_EQ(read_whole_file_in(folder.path(), "store.json"), std::nullopt);
    EXPECT_EQ(StoreFile::load_in(folder.path(), "store.json").length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, PlantedStoreFile,
    testing::Values(
        // A FIFO with no writer: a blocking open would wait for ever.
        PlantedFile{"fifo", [](const TempFolder& f) { ASSERT_EQ(::mkfifo((f / "store.json").c_str(), 0600), 0); }},
        PlantedFile{"link_to_another_file",
                    [](const TempFolder& f) { fs::create_symlink(f / "outside.json", f / "store.json"); }},
        PlantedFile{"larger_than_the_cap",
                    [](const TempFolder& f) {
                        write_text(f / "store.json", "{\"k\":\"" + std::string(kMaxProfileFileBytes, 'x') + "\"}");
                    }},
        PlantedFile{"folder", [](const TempFolder& f) { fs::create_directory(f / "store.json"); }}),
    [](const testing::TestParamInfo<PlantedFile>& info) { return std::string(info.param.name); });

TEST(PlantedStoreFile, AFileJustUnderTheCapIsRead) {
    TempFolder folder;
    const std::string text = "{\"k\":\"" + std::string(1024, 'x') + "\"}";
    write_text(folder / "store.json", text);
    EXPECT_EQ(read_whole_file_in(folder.path(), "store.json"), text);
}

TEST(StoreNames, NamesOfTheProgramsOwnDotFilesAreRefused) {
    TempFolder folder;
    for (const char* name :
         {".window-state.json", "./.window-state.json", "sub/.hidden.json", ".auth.json.tmp-abcdef"}) {
        const auto resolved = resolve_store_path(folder.path(), name);
        ASSERT_FALSE(resolved) << name;
        EXPECT_NE(resolved.error().message.find("dot"), std::string::npos) << resolved.error().message;
    }
}

// The name was fine when the store was opened; then its sub-folder became a link to elsewhere. The
// write goes through the folder's descriptor with no link followed, so it fails and writes nothing
// outside.
TEST(StoreWrites, DoNotFollowAFolderReplacedByALink) {
    TempFolder root;
    const fs::path folder = root / "app";
    fs::create_directories(folder / "sub");
    fs::create_directories(root / "outside");
    ASSERT_TRUE(resolve_store_path(folder, "sub/settings.json"));
    ASSERT_TRUE(save_profile_file_in(folder, "sub/settings.json", "{}"));

    fs::remove_all(folder / "sub");
    fs::create_directory_symlink(root / "outside", folder / "sub");
    EXPECT_FALSE(save_profile_file_in(folder, "sub/settings.json", "{\n  \"x\": 1\n}"));
    EXPECT_FALSE(fs::exists(root / "outside" / "settings.json"));
    EXPECT_EQ(read_json_object_file_in(folder, "sub/settings.json"), std::nullopt);

    // The data folder itself replaced by a link.
    fs::rename(folder, root / "moved");
    fs::create_directory_symlink(root / "outside", folder);
    EXPECT_FALSE(save_profile_file_in(folder, "auth.json", "{}"));
    EXPECT_FALSE(fs::exists(root / "outside" / "auth.json"));
}

TEST(StoreWrites, ReplaceALinkPlantedAtTheFileInsteadOfWritingThroughIt) {
    TempFolder root;
    const fs::path folder = root / "app";
    fs::create_directories(folder);
    write_text(root / "victim", "untouched");
    fs::create_symlink(root / "victim", folder / "auth.json");
    ASSERT_TRUE(save_profile_file_in(folder, "auth.json", "{}"));
    EXPECT_EQ(read_text(root / "victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / "auth.json")));
    EXPECT_EQ(read_text(folder / "auth.json"), "{}");
    EXPECT_EQ((fs::status(folder / "auth.json").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StoreWrites, CreateMissingSubFolders) {
    TempFolder root;
    ASSERT_TRUE(save_profile_file_in(root / "app", "a/b/c.json", "{}"));
    EXPECT_EQ(read_text(root / "app/a/b/c.json"), "{}");
    EXPECT_EQ(read_json_object_file_in(root / "app", "a/b/c.json"), nlohmann::json::object());
}

}  // namespace
}  // namespace vessa
