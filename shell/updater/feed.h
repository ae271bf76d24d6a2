#pragma once
// The update feed: the address the updater asks, and what its answer means.
//
// The feed answers 204 when it has nothing to offer, or 200 with
//   { "version": "<semver>", "notes": "...", "pub_date": "...",
//     "platforms": { "<target>-<arch>": { "url": "http(s)://...", "signature": "<.minisig text>" } } }
// "notes" and "pub_date" may be left out; everything else is required.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/semver.h"

namespace updater {

/// The operating system part of the feed address and of the platform key.
inline constexpr char kTarget[] = "linux";
/// The processor architecture this program was built for ("x86_64", "aarch64").
std::string_view build_arch();
/// "<target>-<arch>", the key of this program's entry in the feed's "platforms".
std::string platform_key();

/// The endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                          std::string_view current_version);

/// Whether `url` is an absolute http:// or https:// address (the only schemes the updater fetches).
bool is_http_url(std::string_view url);

/// An update the feed offers for this platform.
struct Offer {            // NOLINT(bugprone-exception-escape): the JSON member's move only checks invariants
    std::string version;  // as the feed wrote it
    vessa::SemVer semver;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;        // the signed archive
    std::string signature;  // the text of its .minisig file
    nlohmann::json raw;     // the feed's whole answer
};

/// The program's name as the first word of the signed trusted comment of an update archive.
inline constexpr char kReleaseProgram[] = "parlando";
/// The trusted comment that binds a signed archive to its release: "parlando <version> <platform>".
/// Packaging signs with it; the updater refuses any other.
std::string release_comment(std::string_view version, std::string_view platform);
/// Checks a signature's trusted comment against the offer: it must name exactly the offered version
/// and this platform, and that version must be newer than `current`. Without this a feed could offer
/// an older signed archive as a newer version (a rollback, and a loop of updates when the older
/// program is offered the same "newer" version again).
vessa::Result<void> check_release_comment(std::string_view trusted_comment, const Offer& offer,
                                          const vessa::SemVer& current, std::string_view platform);

/// Reads the feed's answer: nothing when it offers no version newer than `current`, the offer when
/// it does, an error naming what is wrong when the answer is not a feed answer.
vessa::Result<std::optional<Offer>> read_feed_answer(long http_status, std::string_view body,
                                                     const vessa::SemVer& current, std::string_view platform);

}  // namespace updater
