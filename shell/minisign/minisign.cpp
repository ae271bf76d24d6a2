/*
 * Parses minisign keys and signatures from text and checks a file against them with libsodium. The
 * parsers work from the outside in: split into lines, check the structure, decode the base64, then
 * copy fixed byte ranges into plain structs. A Verifier takes those structs, is fed the file
 * through update and gives its verdict in finish; verify_file and verify_buffer are the two
 * drivers of that sequence. Failures met before finish are stored in the verifier and reported
 * there, so a caller need only look at the final result.
 */
#include "minisign/minisign.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm letters, eight bytes of key id, then the payload: 2 + 8 + 32 = 42 bytes for a key
// and 2 + 8 + 64 = 74 for a signature.
constexpr std::size_t kKeyLineBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSigLineBytes = 2 + 8 + crypto_sign_BYTES;

SignatureError error(ErrorCode code, std::string message) { return SignatureError{code, std::move(message)}; }

// Strict standard base64: no whitespace, padding required, nothing left over.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // Four characters decode to three bytes at most. The extra three cover a group cut short by
    // the division and keep the buffer from being empty for empty text.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on characters
    // left over, so the comparison with the end of the text is what refuses them.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// Splits into lines, dropping one final line feed and a carriage return ending any line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Only one line feed goes: a second one leaves an empty last line, which upsets the line
    // counts the parsers insist on. The returned views point into the caller's text and must not
    // outlive it.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (true) {
        // On the last line nl is npos, and substr then takes all that is left. Empty text gives
        // one empty line, so the result has at least one element.
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

bool verify_detached(const std::array<unsigned char, crypto_sign_BYTES>& sig, std::span<const unsigned char> message,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.key.data()) == 0;
}

}  // namespace

vessa::Result<PublicKey, SignatureError> PublicKey::parse_key_line(std::string_view base64) {
    const auto bytes = decode_base64(base64);
    // The exact length is checked first, which makes the fixed indexes and offsets below valid.
    if (!bytes || bytes->size() != kKeyLineBytes) {
        return error(ErrorCode::MalformedKey, "malformed public key: the key line is not a valid key");
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return error(ErrorCode::UnsupportedAlgorithm,
                     "unsupported public key algorithm (only Ed25519 keys are accepted)");
    }
    PublicKey key;
    // The key id is bytes 2 to 9 and the key itself starts at byte 10, after the two letters.
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

vessa::Result<PublicKey, SignatureError> PublicKey::parse_file(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return error(ErrorCode::MalformedKey,
                     "malformed public key: expected an untrusted comment line and a key line");
    }
    return parse_key_line(lines[1]);
}

vessa::Result<PublicKey, SignatureError> PublicKey::parse_config(std::string_view base64_of_key_file) {
    // Trimming comes first because decode_base64 refuses whitespace, and a configured value may
    // end in a line feed.
    const auto bytes = decode_base64(trim(base64_of_key_file));
    if (!bytes) {
        return error(ErrorCode::MalformedKey, "malformed public key: the configured key is not base64");
    }
    // The view points into bytes, which is fine because the parsed key copies what it needs before
    // bytes goes away.
    return parse_file(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

vessa::Result<Signature, SignatureError> Signature::parse(std::string_view sig_file_text) {
    const auto malformed = [](std::string_view what) {
        return error(ErrorCode::MalformedSignature, "malformed signature: " + std::string(what));
    };
    const auto lines = split_lines(sig_file_text);
    if (lines.size() != 4) return malformed("expected four lines");
    if (!lines[0].starts_with(kUntrustedPrefix)) return malformed("missing the untrusted comment");
    if (!lines[2].starts_with(kTrustedPrefix)) return malformed("missing the trusted comment");

    const auto sig_bytes = decode_base64(lines[1]);
    if (!sig_bytes || sig_bytes->size() != kSigLineBytes) {
        return malformed("the signature line is not a valid signature");
    }
    const auto global_bytes = decode_base64(lines[3]);
    // This line is a bare 64-byte signature, without algorithm letters or key id.
    if (!global_bytes || global_bytes->size() != crypto_sign_BYTES) {
        return malformed("the trusted comment signature line is not a valid signature");
    }

    Signature sig;
    const unsigned char a0 = (*sig_bytes)[0];
    const unsigned char a1 = (*sig_bytes)[1];
    // The case of the second letter alone tells the two forms apart: 'd' for the file itself, 'D'
    // for its hash.
    if (a0 == 'E' && a1 == 'd') {
        sig.algorithm = SignatureAlgorithm::Legacy;
    } else if (a0 == 'E' && a1 == 'D') {
        sig.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        return error(ErrorCode::UnsupportedAlgorithm, "unsupported signature algorithm");
    }
    std::copy_n(sig_bytes->begin() + 2, sig.key_id.size(), sig.key_id.begin());
    std::copy_n(sig_bytes->begin() + 10, sig.signature.size(), sig.signature.begin());
    // The rest of the line is kept byte for byte, spaces included, since the global signature is
    // checked over exactly these bytes.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy(global_bytes->begin(), global_bytes->end(), sig.global_signature.begin());
    return sig;
}

// A constructor has no result to return, so a failed set-up is kept in m_early_error, which makes
// update do nothing and finish report it.
Verifier::Verifier(const PublicKey& key, const Signature& sig, std::size_t legacy_max_bytes)
    : m_key(key), m_sig(sig), m_legacy_max_bytes(legacy_max_bytes) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure.
    if (sodium_init() < 0) {
        m_early_error = error(ErrorCode::Io, "the cryptography library could not be initialised");
        return;
    }
    if (m_sig.algorithm == SignatureAlgorithm::Prehashed) {
        // The hash takes no key. Its output length is fixed here and must equal the digest size
        // asked for in finish.
        crypto_generichash_init(&m_hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

void Verifier::update(std::span<const unsigned char> bytes) {
    if (m_result || m_early_error) return;
    if (m_sig.algorithm == SignatureAlgorithm::Prehashed) {
        crypto_generichash_update(&m_hash, bytes.data(), bytes.size());
        return;
    }
    // Subtracting avoids the overflow that adding the two sizes could cause, and it cannot wrap
    // because the buffer never grows past the limit. With a limit of 10 and 8 bytes held, a chunk
    // of 2 is taken and one of 3 is refused.
    if (bytes.size() > m_legacy_max_bytes - m_buffer.size()) {
        m_early_error = error(ErrorCode::LegacyTooLarge,
                              "legacy (non-prehashed) signatures are refused for files larger than " +
                                  std::to_string(m_legacy_max_bytes) + " bytes; sign the update with prehashing");
        m_buffer = {};
        return;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

void Verifier::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

vessa::Result<Verified, SignatureError> Verifier::finish() {
    // The first verdict is kept because the work cannot be repeated: finalising uses up the hash
    // state, and the legacy buffer is emptied.
    if (m_result) return *m_result;
    // The lambda lets each check return early while the outcome is still stored in one place.
    m_result = [&]() -> vessa::Result<Verified, SignatureError> {
        if (m_early_error) return *m_early_error;
        // Checking the ids first tells a signature made with another key apart from a file that
        // does not match.
        if (m_sig.key_id != m_key.key_id) {
            return error(ErrorCode::KeyIdMismatch, "signature key id does not match the update key");
        }
        bool file_ok = false;
        if (m_sig.algorithm == SignatureAlgorithm::Prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash_final(&m_hash, digest.data(), digest.size());
            // For this form the signed message is the 64-byte digest, not the file's bytes.
            file_ok = verify_detached(m_sig.signature, digest, m_key);
        } else {
            file_ok = verify_detached(m_sig.signature, m_buffer, m_key);
            m_buffer = {};
        }
        if (!file_ok) {
            return error(ErrorCode::BadSignature, "the signature does not match the file");
        }
        // The second signature covers the 64 signature bytes followed by the comment text, without
        // the prefix or the ten header bytes. This ties the comment to this very signature, so one
        // taken from another signature fails.
        std::vector<unsigned char> global(m_sig.signature.begin(), m_sig.signature.end());
        global.insert(global.end(), m_sig.trusted_comment.begin(), m_sig.trusted_comment.end());
        if (!verify_detached(m_sig.global_signature, global, m_key)) {
            return error(ErrorCode::BadTrustedComment,
                         "the trusted comment signature is invalid (the comment was altered)");
        }
        // The comment is handed out only here, after both signatures have passed.
        return Verified{m_sig.trusted_comment};
    }();
    return *m_result;
}

vessa::Result<Verified, SignatureError> verify_file(const PublicKey& key, const Signature& sig,
                                                    const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error(ErrorCode::Io, "cannot open " + path);
    Verifier verifier(key, sig);
    std::vector<char> chunk(std::size_t{64} * 1024);
    // The last read usually comes up short and sets the fail state, yet gcount still counts its
    // bytes, so update must run before the loop tests the stream again. A file of 100000 bytes
    // arrives as 65536 and then 34464.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        verifier.update(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end of the file does not set bad(); a read error does. Without this test a
    // partly read file would be reported as a bad signature.
    if (in.bad()) return error(ErrorCode::Io, "cannot read " + path);
    return verifier.finish();
}

vessa::Result<Verified, SignatureError> verify_buffer(std::string_view key_config_base64,
                                                      std::string_view sig_file_text,
                                                      std::span<const unsigned char> data) {
    // The key is parsed before the signature, so if both are malformed the caller gets the key's
    // error.
    auto key = PublicKey::parse_config(key_config_base64);
    if (!key) return key.error();
    auto sig = Signature::parse(sig_file_text);
    if (!sig) return sig.error();
    Verifier verifier(key.value(), sig.value());
    verifier.update(data);
    return verifier.finish();
}

}  // namespace updater
