/*
 * Checks a store from its text form through its in-memory operations to the file on disk. The
 * first two tests touch no file; the others write into a temporary folder, load from it and
 * compare both the store and the raw text. Comparing the text byte for byte pins down the file
 * format, which a comparison of parsed values would let drift.
 */
#include "files/store_file.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace vessa {
namespace {

using nlohmann::json;
using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

TEST(StoreFile, TextFormByteForByte) {
    struct Case {
        json value;
        std::string expected;
    };
    const Case cases[] = {
        {json::object(), "{}"},
        {{{"a", 1}}, "{\n  \"a\": 1\n}"},
        {{{"b", true}, {"a", nullptr}, {"c", "text"}}, "{\n  \"a\": null,\n  \"b\": true,\n  \"c\": \"text\"\n}"},
        {{{"n", -12}, {"f", 1.5}, {"z", 0.1}, {"big", 18446744073709551615u}},
         "{\n  \"big\": 18446744073709551615,\n  \"f\": 1.5,\n  \"n\": -12,\n  \"z\": 0.1\n}"},
        {{{"list", {1, "two", json::array(), json::object()}}},
         "{\n  \"list\": [\n    1,\n    \"two\",\n    [],\n    {}\n  ]\n}"},
        {{{"o", {{"inner", {{"deep", false}}}, {"e", json::object()}}}},
         "{\n  \"o\": {\n    \"e\": {},\n    \"inner\": {\n      \"deep\": false\n    }\n  }\n}"},
        {{{"übersetzung", "日本語 — ok"}}, "{\n  \"übersetzung\": \"日本語 — ok\"\n}"},
        {{{"esc", "q\"b\\s/\n\t\x01"}}, "{\n  \"esc\": \"q\\\"b\\\\s/\\n\\t\\u0001\"\n}"},
    };
    for (const Case& c : cases) {
        StoreFile store;
        // Goes through `set` key by key, so the text reflects a store filled as a caller would
        // fill it.
        for (const auto& [key, value] : c.value.items()) store.set(key, value);
        EXPECT_EQ(store.serialize(), c.expected);
    }
}

TEST(StoreFile, Operations) {
    StoreFile store(json{{"theme", "dark"}});
    EXPECT_EQ(store.get("theme"), json("dark"));
    store.set("b", 2);
    store.set("a", json::array({1}));
    // Setting b again replaces its value and adds no key, hence the length of 3 below: a, b and
    // theme.
    store.set("b", json{{"x", 1}});
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b", "theme"}));
    EXPECT_EQ(store.values(), (std::vector<json>{json::array({1}), json{{"x", 1}}, "dark"}));
    EXPECT_EQ(store.entries().front(), (StoreFile::Entry{"a", json::array({1})}));
    EXPECT_EQ(store.length(), 3u);
    EXPECT_TRUE(store.has("a"));
    EXPECT_TRUE(store.remove("a"));
    EXPECT_FALSE(store.remove("a"));
    EXPECT_FALSE(store.has("a"));
    EXPECT_EQ(store.get("a"), std::nullopt);
    store.set("n", nullptr);
    EXPECT_EQ(store.get("n"), json(nullptr));  // present, with the value null
    // Clearing leaves the defaults alone, so the reset below brings back theme but neither b nor
    // n.
    store.clear();
    EXPECT_EQ(store.length(), 0u);
    EXPECT_EQ(store.serialize(), "{}");
    store.reset();
    EXPECT_EQ(store.keys(), std::vector<std::string>{"theme"});
}

TEST(StoreFile, BadFilesReadAsEmptyAndAreNotCreated) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a-folder.json");  // cannot be read as a file
    // Some of these are valid JSON but no object. Were "[1, 2]" kept as the contents, the length
    // would be 2 instead of 0.
    const std::pair<const char*, const char*> files[] = {
        {"empty.json", ""},           {"invalid.json", "{\"a\": 1,"}, {"array.json", "[1, 2]"},
        {"string.json", "\"text\""},  {"null.json", "null"},          {"trailing.json", "{} {}"},
        {"binary.json", "\xff\xfe{"},
    };
    for (const auto& [name, text] : files) write_text(folder / name, text);

    for (const char* name : {"missing.json", "a-folder.json", "empty.json", "invalid.json", "array.json", "string.json",
                             "null.json", "trailing.json", "binary.json"}) {
        EXPECT_EQ(StoreFile::load(folder / name).length(), 0u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.json"));
    // Loading a broken file must not rewrite it, so its text is still there for the user to
    // repair.
    EXPECT_EQ(read_text(folder / "invalid.json"), "{\"a\": 1,");
}

TEST(StoreFile, SaveCreatesFoldersAndLoadReadsItBack) {
    TempFolder folder;
    const auto path = folder / "deep" / "er" / "settings.json";
    StoreFile store;
    store.set("language", "de");
    store.set("nested", json{{"list", {1, 2.5, nullptr}}, {"ok", true}});
    store.set("ключ", "значение");
    ASSERT_TRUE(store.save(path));
    EXPECT_EQ(read_text(path), store.serialize());
    // Compares parsed values, so the null, the fraction and the non-ASCII key must all survive the
    // round trip.
    EXPECT_EQ(StoreFile::load(path).contents(), store.contents());

    // A file edited into invalid JSON is read as empty and replaced by the next save.
    write_text(path, "{broken");
    StoreFile reread = StoreFile::load(path);
    EXPECT_EQ(reread.length(), 0u);
    reread.set("fresh", 1);
    ASSERT_TRUE(reread.save(path));
    // The new text holds the fresh key alone: nothing of the broken file is carried over.
    EXPECT_EQ(read_text(path), "{\n  \"fresh\": 1\n}");
}

}  // namespace
}  // namespace vessa
