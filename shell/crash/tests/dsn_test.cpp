#include "crash/dsn.h"
#include "crash/client.h"

#include <gtest/gtest.h>

namespace {

struct GoodCase {
    const char* text;
    const char* scheme;
    const char* key;
    const char* host;
    int port;  // 0: none
    const char* project;
    const char* envelope_url;
};

class DsnAccepts : public ::testing::TestWithParam<GoodCase> {};

TEST_P(DsnAccepts, SplitsIntoParts) {
    const auto& expected = GetParam();
    const auto dsn = crash::Dsn::parse(expected.text);
    ASSERT_TRUE(dsn.has_value()) << expected.text;
    EXPECT_EQ(dsn->scheme(), expected.scheme);
    EXPECT_EQ(dsn->public_key(), expected.key);
    EXPECT_EQ(dsn->host(), expected.host);
    if (expected.port == 0)
        EXPECT_FALSE(dsn->port().has_value());
    else
        EXPECT_EQ(dsn->port(), expected.port);
    EXPECT_EQ(dsn->project_id(), expected.project);
    EXPECT_EQ(dsn->envelope_url(), expected.envelope_url);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DsnAccepts,
    ::testing::Values(
        GoodCase{"https://0123456789abcdef0123456789abcdef@o4507.ingest.sentry.io/4507123", "https",
                 "0123456789abcdef0123456789abcdef", "o4507.ingest.sentry.io", 0, "4507123",
                 "https://o4507.ingest.sentry.io/api/4507123/envelope/"},
        GoodCase{"http://0123456789abcdef0123456789abcdef@127.0.0.1:8791/1", "http", "0123456789abcdef0123456789abcdef",
                 "127.0.0.1", 8791, "1", "http://127.0.0.1:8791/api/1/envelope/"},
        GoodCase{"https://key@localhost:443/42", "https", "key", "localhost", 443, "42",
                 "https://localhost:443/api/42/envelope/"},
        GoodCase{"http://k@[::1]:9000/7", "http", "k", "[::1]", 9000, "7", "http://[::1]:9000/api/7/envelope/"},
        GoodCase{"HTTPS://abc@Example.com/0012", "https", "abc", "Example.com", 0, "0012",
                 "https://Example.com/api/0012/envelope/"},
        GoodCase{"https://k@h/1", "https", "k", "h", 0, "1", "https://h/api/1/envelope/"}));

class DsnRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(DsnRefuses, Text) { EXPECT_FALSE(crash::Dsn::parse(GetParam()).has_value()) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Table, DsnRefuses,
                         ::testing::Values("", "not a dsn", "ftp://key@host/1", "https//key@host/1",
                                           "https:/key@host/1", "//key@host/1", "https://host/1", "https://@host/1",
                                           "https://key@host", "https://key@host/", "https://key@host/abc",
                                           "https://key@host/1/", "https://key@host/path/1", "https://key@host:0/1",
                                           "https://key@host:65536/1", "https://key@host:/1", "https://key@host:80x/1",
                                           "https://key:secret@host/1", "https://key@/1", "https://key@host/1?x=1",
                                           "https://key@host/1#frag", "https://key@ho st/1", "https://ke y@host/1",
                                           "https://key@host/-1", "https://key@[::1/1", "https://a@b@host/1",
                                           " https://key@host/1"));

TEST(Dsn, AuthHeaderNamesVersionKeyAndClient) {
    const auto dsn = crash::Dsn::parse("https://0123456789abcdef0123456789abcdef@example.com/5");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->auth_header_value(),
              "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
              "sentry_client=parlando-native/0.1.0");
}

TEST(Dsn, InitRefusesABadAddressWithTheCallersMessage) {
    crash::ClientOptions options;
    options.dsn = "https://example.com/5";
    options.release = "orvale@0.1.0";
    const auto started = crash::init(options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "invalid value for DSN");
}

}  // namespace
