// The credential store against a real Secret Service (run under tools/with-secret-service.sh).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "plugins/credentials_plugin.h"

namespace vessa {
namespace {

// Runs one asynchronous store call to its answer.
template <typename T, typename Call>
Result<T> wait_for(Call call) {
    // Stays empty until the store calls back, which keeps "no answer yet" apart from an answer
    // that is itself an error.
    std::optional<Result<T>> answer;
    QEventLoop loop;
    call([&](Result<T> result) {
        answer.emplace(std::move(result));
        loop.quit();
    });
    // Ends the wait if the store never calls back. With the loop as its context, the timer cannot
    // fire once the loop is gone.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // The store may answer inside call(), before the loop runs. quit() has no effect on a loop
    // that is not running, so entering it then would wait for the timer.
    if (!answer) loop.exec();
    if (!answer) return Error{"no answer within 20 s"};
    return std::move(*answer);
}

// GoogleTest builds a new fixture, and so a new store object, for each test. The entries live in
// the service and outlast it, so the tests use different keys and remove what they wrote.
class CredentialStoreTest : public ::testing::Test {
protected:
    CredentialStore store{"com.tavelle.parlando.tests"};

    Result<void> write(const std::string& key, const std::string& value) {
        return wait_for<void>([&](auto done) { store.write(key, value, done); });
    }
    Result<std::optional<std::string>> read(const std::string& key) {
        return wait_for<std::optional<std::string>>([&](auto done) { store.read(key, done); });
    }
    Result<void> remove(const std::string& key) {
        return wait_for<void>([&](auto done) { store.remove(key, done); });
    }
};

TEST_F(CredentialStoreTest, WritesReadsOverwritesAndDeletes) {
    const std::string token = "eyJhbGciOi.ZXhwIjo.c2lnbmF0dXJl-ü-canary-7f3a";
    ASSERT_TRUE(write("auth-token", "first").ok());
    ASSERT_TRUE(write("auth-token", token).ok()) << "an entry is replaced";
    auto got = read("auth-token");
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got.value(), token);

    // Other services do not see the entry.
    CredentialStore other("com.tavelle.other");
    auto elsewhere = wait_for<std::optional<std::string>>([&](auto done) { other.read("auth-token", done); });
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_EQ(elsewhere.value(), std::nullopt);

    // The token is nowhere in plain text under the home folder (the keyring files are encrypted).
    if (const char* home = std::getenv("HOME")) {
        // Scans before the removal, while the entry still exists, and searches for the token's
        // ASCII tail alone, so the encoding of "ü" plays no part.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes.find("canary-7f3a"), std::string::npos) << entry.path();
        }
    }

    ASSERT_TRUE(remove("auth-token").ok());
    got = read("auth-token");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), std::nullopt);
}

TEST_F(CredentialStoreTest, MissingEntriesReadAsNoneAndDeleteWithoutError) {
    auto got = read("never-written");
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got.value(), std::nullopt);
    auto removed = remove("never-written");
    EXPECT_TRUE(removed.ok()) << removed.error().message;
}

// An empty string must come back as a value, not as std::nullopt, which is how a missing entry
// reads.
TEST_F(CredentialStoreTest, EmptyValueIsAnEntry) {
    ASSERT_TRUE(write("empty", "").ok());
    auto got = read("empty");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), std::optional<std::string>(""));
    EXPECT_TRUE(remove("empty").ok());
}

}  // namespace
}  // namespace vessa

int main(int argc, char** argv) {
    // Qt's event loops need an application object, so it exists before any test calls wait_for.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
