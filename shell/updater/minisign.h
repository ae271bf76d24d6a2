#pragma once
// Verification of minisign signatures (Ed25519, optionally over a BLAKE2b-512 prehash).
// Plain C++ on libsodium so the updater can check a downloaded archive before anything touches the
// installation. Nothing here throws: every failure comes back as an `Error` value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sodium.h>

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

struct Error {
    ErrorCode code;
    std::string message;
};

/// A value or an `Error`.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<T>(state_); }
    T& value() { return std::get<T>(state_); }
    const Error& error() const { return std::get<Error>(state_); }

private:
    std::variant<T, Error> state_;
};

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};

    /// The form the build configuration carries: standard base64 of the whole public-key file.
    static Result<PublicKey> parse_config(std::string_view base64_of_key_file);
    /// The two-line key file: "untrusted comment: ..." and the base64 key line.
    static Result<PublicKey> parse_file(std::string_view text);
    /// The base64 key line alone (42 bytes once decoded: "Ed", key id, Ed25519 key).
    static Result<PublicKey> parse_key_line(std::string_view base64);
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
    static Result<Signature> parse(std::string_view sig_file_text);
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
    Result<Verified> finish();

private:
    PublicKey key_;
    Signature sig_;
    std::size_t legacy_max_bytes_;
    crypto_generichash_state hash_{};
    std::vector<unsigned char> buffer_;  // legacy only
    std::optional<Error> early_error_;
    std::optional<Result<Verified>> result_;
};

/// Reads `path` in chunks through a `Verifier`.
Result<Verified> verify_file(const PublicKey& key, const Signature& sig, const std::string& path);

/// Whole-buffer verification from the texts as they arrive: a pure function, handy for fuzzing.
Result<Verified> verify_buffer(std::string_view key_config_base64, std::string_view sig_file_text,
                               std::span<const unsigned char> data);

}  // namespace updater
