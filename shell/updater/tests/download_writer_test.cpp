// The download's tail on its own threads: bytes arriving in pieces of any size end up in the file
// in order and through the signature check whole, and a failing write stops the download instead
// of holding it up.
#include "updater/download_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Incompressible bytes over several blocks, not a whole number of them.
std::string payload() {
    std::mt19937 random(7);
    std::string data(DownloadWriter::kBlockSize * 5 + 12345, '\0');
    for (char& c : data) c = char(random());
    return data;
}

struct Signed {
    test::TempDir dir;
    PublicKey key;
    Signature signature;
};

// Signs `data` with the test key, as the feed's archives are.
std::unique_ptr<Signed> sign(const std::string& data) {
    auto s = std::make_unique<Signed>();
    const fs::path file = s->dir.path() / "archive";
    test::write_file(file, data);
    test::sign(file, test::test_secret_key());
    s->key = PublicKey::parse_config(test::test_public_key_base64()).value();
    s->signature = Signature::parse(test::read_file(file.string() + ".minisig")).value();
    return s;
}

// Feeds `data` in pieces of the given sizes, in turn, to a writer of `fd`.
vessa::Result<void> feed(int fd, Verifier& verifier, const std::string& data, const std::vector<std::size_t>& pieces) {
    DownloadWriter writer(fd, verifier);
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
        if (!writer.append(std::span(reinterpret_cast<const unsigned char*>(data.data()) + at, n)))
            return vessa::Error{writer.error()};
        at += n;
    }
    return writer.finish();
}

TEST(DownloadWriter, WritesAndChecksEveryPieceInOrder) {
    const std::string data = payload();
    const auto good = sign(data);
    const std::vector<std::vector<std::size_t>> pieces = {
        {16 * 1024},                                // libcurl's usual piece
        {1, 7, 65536, DownloadWriter::kBlockSize},  // across block ends
        {DownloadWriter::kBlockSize * 3 + 1},       // several blocks at once
    };
    for (const auto& sizes : pieces) {
        test::TempDir out;
        const fs::path file = out.path() / "download";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        Verifier verifier(good->key, good->signature);
        const auto written = feed(fd, verifier, data, sizes);
        ::close(fd);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_TRUE(verifier.finish()) << "pieces of " << sizes.front();
        EXPECT_TRUE(test::read_file(file) == data) << "pieces of " << sizes.front();
    }
}

TEST(DownloadWriter, ABytePastTheFirstBlocksStillCounts) {
    std::string data = payload();
    const auto good = sign(data);
    data[data.size() - 2] ^= 0x01;  // in the last, partial block
    test::TempDir out;
    const int fd = ::open((out.path() / "download").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    Verifier verifier(good->key, good->signature);
    EXPECT_TRUE(feed(fd, verifier, data, {16 * 1024}));
    ::close(fd);
    const auto verified = verifier.finish();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().code, ErrorCode::BadSignature);
}

TEST(DownloadWriter, AFailedWriteStopsTheDownload) {
    const std::string data = payload();
    const auto good = sign(data);
    test::TempDir out;
    const fs::path file = out.path() / "download";
    test::write_file(file, "");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);  // every write fails
    ASSERT_GE(fd, 0);
    Verifier verifier(good->key, good->signature);
    const auto written = feed(fd, verifier, data, {16 * 1024});
    ::close(fd);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("cannot write the download"), std::string::npos) << written.error().message;
}

}  // namespace
}  // namespace updater
