// Serving rules and script hashes over the real embedded table.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>

#include "core/asset_serving.h"
#include "core/context.h"

using namespace vessa;

namespace {

const Context& context() {
    static const Context c = create_context();
    return c;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hash_of(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

TEST(AssetTable, GetIsExactMatch) {
    const auto& table = context().assets;
    auto index = table.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(text(*index).rfind("<!doctype html>", 0), 0u);
    EXPECT_FALSE(table.get("index.html"));
    EXPECT_FALSE(table.get("/INDEX.HTML"));
    EXPECT_FALSE(table.get("/index.htm"));
    EXPECT_FALSE(table.get(""));
    EXPECT_TRUE(table.get("/vessa.svg"));
}

TEST(AssetTable, ListHoldsEveryFileOnceInOrder) {
    auto list = context().assets.list();
    ASSERT_GE(list.size(), 10u);
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].path, list[i].path);
    for (const auto& e : list) {
        EXPECT_EQ(e.path.front(), '/');
        EXPECT_TRUE(context().assets.get(e.path)) << e.path;
    }
}

TEST(AssetTable, ScriptHashesCoverExactlyTheScripts) {
    const auto& table = context().assets;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& e : table.list()) {
        if (!e.path.ends_with(".js")) continue;
        std::string name(e.path.substr(e.path.rfind('/') + 1));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        expected.emplace_back(name, hash_of(text(*table.get(e.path))));
    }
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::string> hashes;
    for (auto& [name, hash] : expected) hashes.push_back(hash);
    EXPECT_EQ(table.script_hashes("/index.html"), hashes);
    EXPECT_EQ(table.script_hashes("/qr.html"), hashes);
    for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);

    // A one-byte change of a script no longer matches its hash.
    std::string changed = text(*table.get(std::string(table.list()[0].path)));
    for (const auto& e : table.list())
        if (e.path.ends_with(".js")) changed = text(*table.get(e.path));
    const std::string original = hash_of(changed);
    changed[changed.size() / 2] ^= 1;
    EXPECT_NE(hash_of(changed), original);
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), original), hashes.end());
}

TEST(AssetServing, RequestRules) {
    const auto& table = context().assets;
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/qr", "/qr.html"},
        {"/qr/", "/qr.html"},
        {"/overlay.html?overlay-type=translation&language=ko", "/overlay.html"},
        {"/overlay.html#top", "/overlay.html"},
        {"/no-such-image.png", "/index.html"},
        {"/vessa.svg", "/vessa.svg"},
        {"/%76essa.svg", "/vessa.svg"},
        {"/%zz%", "/index.html"},
        {"/%C3%28", "/index.html"},
        {"/%FF%FE%00", "/index.html"},
        {"//index.html", "/index.html"},
        {"/../../etc/passwd", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(table, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served.value().path, c.served) << c.request;
    }
    EXPECT_EQ(serve_asset(table, std::string(100000, 'a')).value().path, "/index.html");

    auto index = serve_asset(table, "/index.html").value();
    EXPECT_EQ(index.mime_type, "text/html");
    EXPECT_EQ(serve_asset(table, "/vessa.svg").value().mime_type, "image/svg+xml");
    for (const auto& e : table.list()) {
        auto t = serve_asset(table, e.path).value().mime_type;
        if (e.path.ends_with(".js")) EXPECT_EQ(t, "text/javascript");
        if (e.path.ends_with(".css")) EXPECT_EQ(t, "text/css");
    }
}

TEST(AssetServing, FailsOnlyWithoutAMainPage) {
    AssetTable empty;
    auto served = serve_asset(empty, "/missing%20file");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message, "asset not found: /missing file");
}

TEST(AssetServing, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode_lossy("a%20b"), "a b");
    EXPECT_EQ(percent_decode_lossy("%E2%82%AC"), "\xE2\x82\xAC");
    EXPECT_EQ(percent_decode_lossy("%C3%28"), "\xEF\xBF\xBD(");
    EXPECT_EQ(percent_decode_lossy("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(percent_decode_lossy("100%"), "100%");
    EXPECT_EQ(percent_decode_lossy("%4"), "%4");
    EXPECT_EQ(percent_decode_lossy("%g1"), "%g1");
}

TEST(AssetTable, CorruptStreamIsNotFound) {
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(AssetTable::decode(garbage));
    auto entry = context().assets.list()[0];
    EXPECT_FALSE(AssetTable::decode(entry.data.first(entry.data.size() / 2)));  // truncated
}
