// Minisign verification against signatures made by the real minisign tool (fixtures/), and against
// those signatures after deliberate damage.
#include "minisign/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace updater {
namespace {

// Runs the minisign key parser, signature parser and verifier over fixture files, first intact and
// then damaged in one chosen way. Signature files are split into lines so that a case can alter
// one and join them again: index 1 is the signature, 2 the trusted comment, 3 the global
// signature. A verification case goes through parsing, update() and finish(), and its error has to
// come from finish(); a parse case ends at Signature::parse. Two tables of cases drive these
// paths, and the single tests cover streaming, the legacy size cap, line endings and public keys.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The macro has to expand to a string literal, because it is joined to "/" by literal
// concatenation at compile time.
std::string fixture(const std::string& name) { return read_text(MINISIGN_FIXTURES "/" + name); }
std::string update_key_file(const std::string& name) { return read_text(UPDATE_KEY_FIXTURES "/" + name); }

// A key that does not parse marks the test as failed but does not stop it: ASSERT_ macros cannot
// be used in a function that returns a value, so the caller goes on with a default key.
PublicKey key_from(const std::string& text) {
    auto key = PublicKey::parse_file(text);
    EXPECT_TRUE(key.ok()) << key.error().message;
    return key ? key.value() : PublicKey{};
}

// A final newline does not produce an extra empty line: "a\nb\n" gives two lines. A '\r' before
// the newline would stay in the line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line gets the ending, the last one too, so {"a", "b"} becomes "a\nb\n". Tests that need a
// text without a final newline cut it off afterwards.
std::string join(const std::vector<std::string>& lines, const char* eol = "\n") {
    std::string out;
    for (const auto& line : lines) out += line + eol;
    return out;
}

// Rewrites the first two bytes (the algorithm) of a base64 signature or key line.
std::string with_algorithm(const std::string& b64, const char* alg) {
    // Base64 spends four characters on three bytes, so a buffer as long as the text is large
    // enough for the decoded bytes; len receives the real count.
    std::vector<unsigned char> bin(b64.size());
    std::size_t len = 0;
    sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // Only the claimed algorithm changes. The bytes after it keep their values and the length
    // stays the same, so a parser gets past the base64 and length checks and has to judge the
    // algorithm itself.
    bin[0] = static_cast<unsigned char>(alg[0]);
    bin[1] = static_cast<unsigned char>(alg[1]);
    // The encoded length counts the terminating zero: 74 bytes need 100 characters, so out starts
    // with 101 and ends with 100.
    std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bin.data(), len, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

// ---- Verification of parsed signatures ------------------------------------------------------

struct VerifyCase {
    const char* name;
    const char* sig_fixture;
    const char* key;  // "update" for the repository key, else a fixture name
    // Edits the signature lines or the payload in place before parsing; an empty function leaves
    // both as they are.
    std::function<void(std::vector<std::string>& sig_lines, std::string& data)> damage;
    // No value means that verification must succeed.
    std::optional<ErrorCode> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VerifyCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyTest : public testing::TestWithParam<VerifyCase> {};

// The damaged signature must still parse. A case whose damage breaks the format stops at the parse
// assertion and never reaches the comparison with its expected error.
TEST_P(VerifyTest, MatchesExpectation) {
    const VerifyCase& c = GetParam();
    auto sig_lines = lines_of(fixture(c.sig_fixture));
    std::string data = fixture("payload.bin");
    // Calling an empty std::function throws, hence the test first.
    if (c.damage) c.damage(sig_lines, data);

    const auto sig = Signature::parse(join(sig_lines));
    ASSERT_TRUE(sig.ok()) << sig.error().message;
    // c.key is a plain pointer; turning it into a std::string makes this compare the text and not
    // the addresses.
    const PublicKey key = key_from(std::string(c.key) == "update" ? update_key_file("minisign.pub") : fixture(c.key));
    Verifier verifier(key, sig.value());
    verifier.update(data);
    const auto result = verifier.finish();

    // The ASSERT_ forms end the test here, so value() is not read from a failed result, nor
    // error() from a good one.
    if (!c.expected) {
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result.value().trusted_comment, sig.value().trusted_comment);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, *c.expected) << result.error().message;
    }
}

// Flips the lowest bit of the first byte: the content changes while the length stays the same.
const auto flip_first_byte = [](std::vector<std::string>&, std::string& data) { data[0] ^= 1; };

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. A foreign signature must be reported as a key id mismatch and not as a bad
// signature. In the trusted comment case the payload still fits its own signature, so only the
// global signature, which also covers that comment, can reveal the change.
INSTANTIATE_TEST_SUITE_P(
    Minisign, VerifyTest,
    testing::Values(
        VerifyCase{"GoodPrehashed", "payload.bin.minisig", "update", nullptr, std::nullopt},
        VerifyCase{"GoodLegacy", "payload.bin.legacy.minisig", "update", nullptr, std::nullopt},
        VerifyCase{"OtherKeyWithItsOwnKey", "payload.bin.other.minisig", "other.pub", nullptr, std::nullopt},
        VerifyCase{"OtherKeysSignature", "payload.bin.other.minisig", "update", nullptr, ErrorCode::KeyIdMismatch},
        VerifyCase{"TamperedFilePrehashed", "payload.bin.minisig", "update", flip_first_byte, ErrorCode::BadSignature},
        VerifyCase{"TamperedFileLegacy", "payload.bin.legacy.minisig", "update", flip_first_byte,
                   ErrorCode::BadSignature},
        VerifyCase{"TamperedTrustedComment", "payload.bin.minisig", "update",
                   [](std::vector<std::string>& lines, std::string&) { lines[2] += "x"; },
                   ErrorCode::BadTrustedComment},
        // Claiming the other algorithm changes what the signature covers.
        VerifyCase{"LegacyRelabelledPrehashed", "payload.bin.legacy.minisig", "update",
                   [](std::vector<std::string>& lines, std::string&) { lines[1] = with_algorithm(lines[1], "ED"); },
                   ErrorCode::BadSignature}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

// Fixes the exact wording of the message, where the table above checks only the code; a change to
// the text has to be made here as well.
TEST(Minisign, KeyIdMismatchMessage) {
    const auto sig = Signature::parse(fixture("payload.bin.other.minisig"));
    ASSERT_TRUE(sig.ok());
    Verifier verifier(key_from(update_key_file("minisign.pub")), sig.value());
    verifier.update(fixture("payload.bin"));
    const auto result = verifier.finish();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "signature key id does not match the update key");
}

// The result must not depend on how the data is cut up. Both formats are tried because a legacy
// signature covers the file's bytes themselves, a prehashed one their hash.
TEST(Minisign, StreamingByteByByteAndFileAgree) {
    const PublicKey key = key_from(update_key_file("minisign.pub"));
    for (const char* name : {"payload.bin.minisig", "payload.bin.legacy.minisig"}) {
        SCOPED_TRACE(name);
        const auto sig = Signature::parse(fixture(name));
        ASSERT_TRUE(sig.ok());
        Verifier verifier(key, sig.value());
        // The view covers the loop variable and is good for this one call, so update() must take
        // in the byte before it returns.
        for (char ch : fixture("payload.bin")) verifier.update(std::string_view(&ch, 1));
        EXPECT_TRUE(verifier.finish().ok());
        EXPECT_TRUE(verify_file(key, sig.value(), MINISIGN_FIXTURES "/payload.bin").ok());
    }
    const auto sig = Signature::parse(fixture("payload.bin.minisig"));
    // A file that cannot be opened has an error code of its own, apart from those for a signature
    // that does not fit.
    EXPECT_EQ(verify_file(key, sig.value(), MINISIGN_FIXTURES "/no-such-file").error().code, ErrorCode::Io);
}

TEST(Minisign, LegacyAboveTheCapIsRefused) {
    const auto sig = Signature::parse(fixture("payload.bin.legacy.minisig"));
    ASSERT_TRUE(sig.ok());
    // The last argument lowers the cap to 16 so that a small payload exceeds it. The refusal is
    // read from finish(), after all data has been passed in.
    Verifier verifier(key_from(update_key_file("minisign.pub")), sig.value(), 16);
    verifier.update(fixture("payload.bin"));
    const auto result = verifier.finish();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::LegacyTooLarge);
}

TEST(Minisign, CrlfSignatureFileWithoutFinalNewlineParses) {
    std::string text = join(lines_of(fixture("payload.bin.minisig")), "\r\n");
    // Removes the two characters of the last "\r\n"; the earlier lines keep theirs.
    text.resize(text.size() - 2);
    const auto sig = Signature::parse(text);
    ASSERT_TRUE(sig.ok()) << sig.error().message;
    // The parsed comment has neither its line prefix nor the '\r'. A '\r' left at the end would
    // also alter the text that the global signature covers.
    EXPECT_EQ(sig.value().trusted_comment, "timestamp:1700000000\tfile:payload.bin");
    EXPECT_EQ(sig.value().algorithm, SignatureAlgorithm::Prehashed);
}

// ---- Signature files that must not parse ----------------------------------------------------

struct ParseCase {
    const char* name;
    // Takes the lines by value, so a case can edit its own copy, and returns the full text to
    // parse.
    std::function<std::string(std::vector<std::string>)> make;
    ErrorCode expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SignatureParseTest : public testing::TestWithParam<ParseCase> {};

// Each case starts from the lines of a good prehashed signature file, so the change made by the
// case is what causes the refusal.
TEST_P(SignatureParseTest, IsRejected) {
    const auto text = GetParam().make(lines_of(fixture("payload.bin.minisig")));
    const auto sig = Signature::parse(text);
    ASSERT_FALSE(sig.ok());
    EXPECT_EQ(sig.error().code, GetParam().expected) << sig.error().message;
}

INSTANTIATE_TEST_SUITE_P(Minisign, SignatureParseTest,
                         testing::Values(ParseCase{"Empty", [](auto) { return std::string(); },
                                                   ErrorCode::MalformedSignature},
                                         ParseCase{"LastLineMissing",
                                                   [](auto l) {
                                                       // Leaves three lines, without the global signature.
                                                       l.pop_back();
                                                       return join(l);
                                                   },
                                                   ErrorCode::MalformedSignature},
                                         ParseCase{"CutMidSignature", [](auto l) { return join(l).substr(0, 90); },
                                                   ErrorCode::MalformedSignature},
                                         ParseCase{"ExtraLine",
                                                   [](auto l) {
                                                       // join() already ends the last line, so the empty
                                                       // line makes the text end in "\n\n". One final
                                                       // newline is accepted, a blank line after it is not.
                                                       l.push_back("");
                                                       return join(l);
                                                   },
                                                   ErrorCode::MalformedSignature},
                                         ParseCase{"GarbageBase64",
                                                   [](auto l) {
                                                       // '*' is outside the base64 alphabet; the line keeps
                                                       // its length, so the character alone is at fault.
                                                       l[1][10] = '*';
                                                       return join(l);
                                                   },
                                                   ErrorCode::MalformedSignature},
                                         ParseCase{"GarbageGlobalSignature",
                                                   [](auto l) {
                                                       l[3] = "not base64 at all";
                                                       return join(l);
                                                   },
                                                   ErrorCode::MalformedSignature},
                                         ParseCase{"NoTrustedCommentPrefix",
                                                   [](auto l) {
                                                       l[2] = "comment: x";
                                                       return join(l);
                                                   },
                                                   ErrorCode::MalformedSignature},
                                         ParseCase{"WrongAlgorithmBytes",
                                                   [](auto l) {
                                                       // The line is still valid base64 of the right
                                                       // length, which is why the expected code differs
                                                       // from the other cases.
                                                       l[1] = with_algorithm(l[1], "XY");
                                                       return join(l);
                                                   },
                                                   ErrorCode::UnsupportedAlgorithm}),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// ---- Public keys ----------------------------------------------------------------------------

TEST(Minisign, ConfigBase64RoundTripsTheRepositoryKey) {
    // The config form and the key file are read by different parsers, which must arrive at the
    // same id and key bytes.
    const auto from_config = PublicKey::parse_config(update_key_file("minisign.pub.b64"));
    ASSERT_TRUE(from_config.ok()) << from_config.error().message;
    const PublicKey from_file = key_from(update_key_file("minisign.pub"));
    EXPECT_EQ(from_config.value().key_id, from_file.key_id);
    EXPECT_EQ(from_config.value().key, from_file.key);

    // The key id the tool prints in the comment, most significant byte first.
    const KeyId expected_id{0x15, 0x05, 0x96, 0x4D, 0xED, 0x58, 0xCE, 0xB8};
    // The key line stores the id least significant byte first, starting B8 CE 58, so the parser
    // has to reverse it to match the printed order.
    EXPECT_EQ(from_file.key_id, expected_id);
}

TEST(Minisign, MalformedKeysAreRejected) {
    const auto key_lines = lines_of(update_key_file("minisign.pub"));
    // The second text is valid base64 but decodes to 5 bytes, too few for a key. The third lacks
    // the comment line that a key file starts with. The fourth keeps 40 characters, which is 30 of
    // a key's 42 bytes. The last shows that "ED", which is valid in a signature, is not accepted
    // in a key.
    const struct {
        std::string text;
        bool config;
        ErrorCode expected;
    } cases[] = {
        {"!!not base64!!", true, ErrorCode::MalformedKey},
        {"aGVsbG8=", true, ErrorCode::MalformedKey},  // base64 of "hello"
        {key_lines[1] + "\n", false, ErrorCode::MalformedKey},
        {key_lines[0] + "\n" + key_lines[1].substr(0, 40) + "\n", false, ErrorCode::MalformedKey},
        {key_lines[0] + "\n" + with_algorithm(key_lines[1], "ED") + "\n", false, ErrorCode::UnsupportedAlgorithm},
    };
    for (const auto& c : cases) {
        // The loop shares one test body, so the trace tells which text failed.
        SCOPED_TRACE(c.text);
        const auto key = c.config ? PublicKey::parse_config(c.text) : PublicKey::parse_file(c.text);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().code, c.expected) << key.error().message;
    }
}

TEST(Minisign, VerifyBufferFromConfigText) {
    const std::string data = fixture("payload.bin");
    // Takes the key and signature as text and does the parsing itself. The span only points into
    // data, which must stay alive and unchanged during the call.
    const auto result = verify_buffer(update_key_file("minisign.pub.b64"), fixture("payload.bin.minisig"),
                                      std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    ASSERT_TRUE(result.ok()) << result.error().message;
}

}  // namespace
}  // namespace updater
