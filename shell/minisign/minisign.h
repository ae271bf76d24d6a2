#pragma once
// Verification of minisign signatures (Ed25519, optionally over a BLAKE2b-512 prehash).
// Plain C++ on libsodium so the updater can check a downloaded archive before anything touches the
// installation. Nothing here throws: every failure comes back as a `SignatureError` value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "core/result.h"

namespace updater {

enum class ErrorCode {
    MalformedKey,
    MalformedSignature,
    UnsupportedAlgorithm,
    KeyIdMismatch,
    BadSignature,
    BadTrustedComment,
    LegacyTooLarge,
    Io,
};

/// A failed check: `code` tells the kinds apart, `message` says it to a person.
struct SignatureError {
    ErrorCode code;
    std::string message;
};

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};

    /// The form the build configuration carries: standard base64 of the whole public-key file.
    static vessa::Result<PublicKey, SignatureError> parse_config(std::string_view base64_of_key_file);
    /// The two-line key file: "untrusted comment: ..." and the base64 key line.
    static vessa::Result<PublicKey, SignatureError> parse_file(std::string_view text);
    /// The base64 key line alone (42 bytes once decoded: "Ed", key id, Ed25519 key).
    static vessa::Result<PublicKey, SignatureError> parse_key_line(std::string_view base64);
};

enum class SignatureAlgorithm {
    Legacy,     // "Ed": the signature covers the file itself
    Prehashed,  // "ED": the signature covers the BLAKE2b-512 hash of the file
};

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};

    /// The four-line .minisig file. Strict about its structure; a trailing newline and CRLF line
    /// ends are accepted.
    static vessa::Result<Signature, SignatureError> parse(std::string_view sig_file_text);
};

/// What a successful verification vouches for besides the file.
struct Verified {
    std::string trusted_comment;
};

/// Legacy signatures cover the whole file, so the verifier has to hold all of it in memory; above
/// this size they are refused and the update must be signed with prehashing.
inline constexpr std::size_t kLegacyMaxBytes = std::size_t{64} * 1024 * 1024;

/// Streaming verification: feed the file with `update`, then `finish`.
/// For prehashed signatures only a BLAKE2b state is kept, whatever the file size. For legacy
/// signatures the bytes are buffered, up to `legacy_max_bytes`.
class Verifier {
public:
    Verifier(const PublicKey& key, const Signature& sig, std::size_t legacy_max_bytes = kLegacyMaxBytes);

    void update(std::span<const unsigned char> bytes);
    void update(std::string_view bytes);
    /// Checks the key id, the signature of the file and the signature of the trusted comment.
    /// Calling it again returns the same result; `update` after `finish` is ignored.
    vessa::Result<Verified, SignatureError> finish();

private:
    PublicKey m_key;
    Signature m_sig;
    std::size_t m_legacy_max_bytes;
    crypto_generichash_state m_hash{};
    std::vector<unsigned char> m_buffer;  // legacy only
    std::optional<SignatureError> m_early_error;
    std::optional<vessa::Result<Verified, SignatureError>> m_result;
};

/// Reads `path` in chunks through a `Verifier`.
vessa::Result<Verified, SignatureError> verify_file(const PublicKey& key, const Signature& sig,
                                                    const std::string& path);

/// Whole-buffer verification from the texts as they arrive: a pure function, handy for fuzzing.
vessa::Result<Verified, SignatureError> verify_buffer(std::string_view key_config_base64,
                                                      std::string_view sig_file_text,
                                                      std::span<const unsigned char> data);

}  // namespace updater
