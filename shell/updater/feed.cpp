/*
 * Turns the update feed's answer into an offer, and later checks that the signature's trusted
 * comment belongs to that offer. fill_endpoint builds the address to ask, and read_feed_answer
 * gives one of three results: an offer, an empty optional when there is nothing newer, or an
 * error. check_release_comment then ties the signed text to the offered version, the platform and
 * the running version. The comment it expects has the form that release_comment writes, so the two
 * must change together.
 */
#include "updater/feed.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace updater {
namespace {

// The search goes on after the inserted text, so a value that contains `from` is not replaced
// again and the loop ends. `from` must not be empty, as an empty text is found everywhere.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

vessa::Error bad_feed(const std::string& what) { return vessa::Error{"the update feed's answer is invalid: " + what}; }

// A required text member of `object`.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// Fixed when the program is compiled: it names the processor the build is for, so a 32-bit build
// on a 64-bit machine still reports its own.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
#error "unknown processor architecture"
#endif
}

std::string platform_key() { return std::string(kTarget) + "-" + std::string(build_arch()); }

std::string fill_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    std::string url(endpoint_template);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

bool is_http_url(std::string_view url) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        // Taken as unsigned char because std::tolower is undefined for negative values, which a
        // plain char can hold.
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return out;
    };
    for (std::string_view scheme : {"http://", "https://"})
        if (url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme) return true;
    return false;
}

vessa::Result<std::optional<Offer>> read_feed_answer(long http_status, std::string_view body,
                                                     const vessa::SemVer& current, std::string_view platform) {
    // No content means no update, which is a success with an empty optional and not an error.
    if (http_status == 204) return std::optional<Offer>{};
    if (http_status != 200) return vessa::Error{"the update feed answered HTTP " + std::to_string(http_status)};

    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return bad_feed("not JSON");
    if (!json.is_object()) return bad_feed("not a JSON object");

    Offer offer;
    auto version = text_member(json, "version");
    if (!version) return bad_feed("\"version\" is missing or not a text");
    auto semver = vessa::SemVer::parse(*version);
    // dump() puts the feed's text in quotes and escapes control characters, so that it cannot
    // garble the message.
    if (!semver) return bad_feed("\"version\" " + nlohmann::json(*version).dump() + " is not a semantic version");
    // Only a newer version is an update; an equal or older one is nothing to do.
    if (semver->compare(current) <= 0) return std::optional<Offer>{};
    offer.version = *version;
    offer.semver = *semver;

    // Both members are optional, and null counts as left out; any other value that is not a text
    // makes the whole answer invalid.
    for (auto [key, target] : {std::pair{"notes", &offer.notes}, std::pair{"pub_date", &offer.date}}) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_string()) return bad_feed("\"" + std::string(key) + "\" is not a text");
        *target = it->get<std::string>();
    }

    // Looked at only once the version is known to be newer, so an answer with an old version is no
    // error even if its platforms are missing or malformed.
    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object())
        return bad_feed("\"platforms\" is missing or not an object");
    auto entry = platforms->find(platform);
    // The answer is well formed here, so the error says that this platform has no build and does
    // not call the feed invalid.
    if (entry == platforms->end())
        return vessa::Error{"the update feed offers " + *version + " but not for " + std::string(platform)};
    if (!entry->is_object()) return bad_feed("platform \"" + std::string(platform) + "\" is not an object");
    auto url = text_member(*entry, "url");
    if (!url) return bad_feed("\"url\" of " + std::string(platform) + " is missing or not a text");
    if (!is_http_url(*url))
        return bad_feed("the update's address " + nlohmann::json(*url).dump() + " is not http or https");
    auto signature = text_member(*entry, "signature");
    if (!signature || signature->empty())
        return bad_feed("\"signature\" of " + std::string(platform) + " is missing or not a text");
    offer.url = *url;
    offer.signature = *signature;
    // Moved last, because `platforms` and `entry` point into `json`; the texts in the offer are
    // copies.
    offer.raw = std::move(json);
    return std::optional<Offer>{std::move(offer)};
}

std::string release_comment(std::string_view version, std::string_view platform) {
    return std::string(kReleaseProgram) + " " + std::string(version) + " " + std::string(platform);
}

vessa::Result<void> check_release_comment(std::string_view trusted_comment, const Offer& offer,
                                          const vessa::SemVer& current, std::string_view platform) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < trusted_comment.size();) {
        // Without a further space or tab the search gives npos, which is cut to the length. For "a
        // b" the ends are 1, 2 and 4; the second equals its start, so the double space adds no
        // empty word.
        const std::size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        if (end > at) words.push_back(trusted_comment.substr(at, end - at));
        at = end + 1;
    }
    const std::string quoted = nlohmann::json(std::string(trusted_comment)).dump();
    // Exactly three words, so text added after the platform is refused too.
    if (words.size() != 3 || words[0] != kReleaseProgram)
        return vessa::Error{"the update's signature does not name its release (trusted comment " + quoted + ")"};
    // Compared as text, which is stricter than precedence: "1.2.3+a" and "1.2.3+b" rank equal but
    // are not the same release.
    if (words[1] != offer.version)
        return vessa::Error{"the update's signature is for version " + std::string(words[1]) +
                            ", not for the offered " + offer.version};
    if (words[2] != platform)
        return vessa::Error{"the update's signature is for " + std::string(words[2]) + ", not for " +
                            std::string(platform)};
    // Judges the signed version itself, so a signature for an equal or older release is refused
    // here whatever was checked when the offer was read.
    auto signed_version = vessa::SemVer::parse(words[1]);
    if (!signed_version || signed_version->compare(current) <= 0)
        return vessa::Error{"the update's signed version " + std::string(words[1]) +
                            " is not newer than the running one"};
    return {};
}

}  // namespace updater
