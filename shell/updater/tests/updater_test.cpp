// The update pipeline against the stand-in feed: check, download with the signature check, and
// the swap into a scratch installation. Every refusal leaves the installation as it was.
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <functional>
#include <optional>

#include "test_support.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;

TEST(Feed, FillsTheEndpointTemplate) {
    EXPECT_EQ(fill_endpoint("https://u.example/parlando/{{target}}/{{arch}}/{{current_version}}", "linux", "aarch64",
                            "0.1.17"),
              "https://u.example/parlando/linux/aarch64/0.1.17");
    // The key has the same form as the names under "platforms" in the feed's record, for example
    // linux-x86_64.
    EXPECT_EQ(platform_key(), "linux-" + std::string(build_arch()));
}

struct FeedCase {
    const char* name;
    long status;
    const char* body;
    const char* outcome;  // "none", "offer", or a part of the error text
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class FeedAnswer : public testing::TestWithParam<FeedCase> {};

// Reading an answer has three results: an error, success with an empty optional when there is
// nothing to install, and success with an offer. The first branch covers both kinds of success, so
// "none" also proves that an older version is not treated as an error.
TEST_P(FeedAnswer, IsReadAsExpected) {
    const FeedCase& c = GetParam();
    auto current = *vessa::SemVer::parse("0.1.17");
    // The platform is fixed here instead of taken from platform_key(), so that the cases below
    // hold on every build architecture.
    auto result = read_feed_answer(c.status, c.body, current, "linux-x86_64");
    const std::string outcome = c.outcome;
    if (outcome == "none" || outcome == "offer") {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result.value().has_value(), outcome == "offer");
        if (outcome == "offer") {
            const Offer& offer = *result.value();
            EXPECT_EQ(offer.version, "0.1.18");
            EXPECT_EQ(offer.url, "https://u.example/p.tar.gz");
            EXPECT_EQ(offer.raw["version"], "0.1.18");
        }
    } else {
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(outcome), std::string::npos) << result.error().message;
    }
}

// A macro, because only string literals join with their neighbours at compile time. A body has to
// supply the comma before it and the closing brace after it. The signature is just the word sig
// and "newer" is still an offer, so reading the answer does not check the signature's form.
#define PLATFORMS R"("platforms":{"linux-x86_64":{"url":"https://u.example/p.tar.gz","signature":"sig"}})"
// Versions are compared by number, not as text: 0.1.9 is older than 0.1.17 although it sorts after
// it as a string, and 0.1.17-rc.1 comes before 0.1.17 by the rules of semantic versioning. Notes
// may be absent, but notes of the wrong type are an error, and a version given as a number counts
// as missing.
INSTANTIATE_TEST_SUITE_P(
    Answers, FeedAnswer,
    testing::Values(
        FeedCase{"no_content", 204, "", "none"},
        FeedCase{"newer", 200, R"({"version":"0.1.18","notes":"n","pub_date":"d",)" PLATFORMS "}", "offer"},
        FeedCase{"newer_without_notes", 200, R"({"version":"0.1.18",)" PLATFORMS "}", "offer"},
        FeedCase{"equal", 200, R"({"version":"0.1.17",)" PLATFORMS "}", "none"},
        FeedCase{"older", 200, R"({"version":"0.1.9",)" PLATFORMS "}", "none"},
        FeedCase{"prerelease_of_current", 200, R"({"version":"0.1.17-rc.1",)" PLATFORMS "}", "none"},
        FeedCase{"not_found", 404, "", "HTTP 404"}, FeedCase{"not_json", 200, "<html>", "not JSON"},
        FeedCase{"array", 200, "[]", "not a JSON object"},
        FeedCase{"no_version", 200, "{" PLATFORMS "}", "\"version\" is missing"},
        FeedCase{"version_not_text", 200, R"({"version":18,)" PLATFORMS "}", "\"version\" is missing"},
        FeedCase{"version_not_semver", 200, R"({"version":"v0.2",)" PLATFORMS "}", "not a semantic version"},
        FeedCase{"notes_not_text", 200, R"({"version":"0.1.18","notes":5,)" PLATFORMS "}", "\"notes\""},
        FeedCase{"no_platforms", 200, R"({"version":"0.1.18"})", "\"platforms\""},
        FeedCase{"other_platform", 200, R"({"version":"0.1.18","platforms":{"windows-x86_64":{}}})",
                 "not for linux-x86_64"},
        FeedCase{"no_url", 200, R"({"version":"0.1.18","platforms":{"linux-x86_64":{"signature":"s"}}})", "\"url\""},
        FeedCase{"file_url", 200,
                 R"({"version":"0.1.18","platforms":{"linux-x86_64":{"url":"file:///etc/passwd","signature":"s"}}})",
                 "not http or https"},
        FeedCase{"ftp_url", 200,
                 R"({"version":"0.1.18","platforms":{"linux-x86_64":{"url":"ftp://h/p","signature":"s"}}})",
                 "not http or https"},
        FeedCase{"no_signature", 200, R"({"version":"0.1.18","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
                 "\"signature\""}),
    [](const testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

// ---- The whole pipeline against the stand-in feed ----------------------------------------------

// A scratch installation of 0.1.17 and a feed folder offering 0.1.18.
class Pipeline : public testing::Test {
public:
    // The installation sits alone in prefix, so that whatever an update leaves beside it is easy
    // to see. The marker file is needed because an installation without it is refused. Publishing
    // comes last, as it writes into the feed folder, and gives each test a good 0.1.18 to start
    // from or to spoil.
    void SetUp() override {
        install = tmp.path() / "prefix/parlando";
        test::write_file(install / "parlando", "old program", 0755);
        test::write_file(install / "icons/32x32.png", "old icon");
        test::write_file(install / kInstallationMarker, "");
        feed_dir = tmp.path() / "feed";
        fs::create_directories(feed_dir);
        publish(good_tree());
    }

    // The program and the marker are what an archive has to hold; the last cases of the refusal
    // suite each leave one out. Static and public, so that the cases can publish the same tree
    // under another trusted comment.
    static std::vector<ArchiveEntry> good_tree() {
        return {{ArchiveEntry::File, "./parlando", "new program", 0755},
                {ArchiveEntry::File, "./icons/32x32.png", "new icon"},
                {ArchiveEntry::File, std::string("./") + kInstallationMarker, ""}};
    }

    // Puts an archive of `entries`, signed with the test key, and its release record in the feed.
    // The signature's trusted comment names `version` and this platform unless `comment` is given.
    void publish(const std::vector<ArchiveEntry>& entries, const std::string& version = "0.1.18",
                 const std::string& extra = "", std::optional<std::string> comment = std::nullopt) {
        // Kept in the fixture so that the tampering helpers can find the published file and its
        // signature.
        archive = feed_dir / "parlando-next.tar.gz";
        test::make_archive(archive, entries);
        // An empty comment is not the same as none given: it reaches sign() as an empty string,
        // which leaves out -t, so minisign writes its own text and the signature names no release.
        test::sign(archive, test::test_secret_key(), comment ? *comment : release_comment(version, platform_key()));
        test::write_file(
            feed_dir / "update.json",
            R"({"version":")" + version + R"(","notes":"Fixes","file":"parlando-next.tar.gz")" + extra + "}");
    }

    Updater updater_for(const std::string& endpoint, HttpLimits check = default_check_limits()) {
        Updater::Settings settings;
        settings.endpoint_template = endpoint;
        settings.pubkey_base64 = test::test_public_key_base64();
        settings.current_version = "0.1.17";
        settings.installation = Installation{install, "parlando"};
        settings.check_limits = check;
        // The download cap and the history file are read from the fixture at this moment, so a
        // test has to set them before it calls update().
        settings.max_download = max_download;
        settings.history_file = history_file;
        auto created = Updater::create(settings);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(created) << created.error().message;
        return created.take();
    }

    // Checks, downloads and installs; the first failure's text, or "" when installed, or "none".
    std::string update(const std::string& mode, HttpLimits check = default_check_limits()) {
        // Each call starts a feed of its own and builds a new updater, so two calls in one test
        // share only what is on disk and the fixture's members. The feed is stopped on return,
        // after the installation has finished or failed.
        test::Feed feed(feed_dir, mode);
        auto updater = updater_for(feed.endpoint_template(), check);
        auto offer = updater.check();
        if (!offer) return offer.error().message;
        if (!offer.value()) return "none";
        DownloadEvents events;
        // These callbacks add to the fixture's counters, which are not reset between calls; exact
        // values can only be expected after a single update.
        events.started = [&](std::optional<std::uint64_t> length) {
            ++started;
            content_length = length;
        };
        events.progress = [&](std::size_t n) { received += n; };
        events.finished = [&] { ++finished; };
        // This local is the downloaded archive and hides the member of the same name, which is the
        // file published in the feed folder.
        auto archive = updater.download(*offer.value(), events);
        if (!archive) return archive.error().message;
        auto installed = updater.install(archive.value());
        return installed ? "" : installed.error().message;
    }

    void expect_untouched() {
        EXPECT_EQ(test::read_file(install / "parlando"), "old program");
        EXPECT_EQ(test::read_file(install / "icons/32x32.png"), "old icon");
        expect_nothing_beside();
    }

    // Nothing of a failed or finished update is left beside the installation.
    void expect_nothing_beside() {
        // Downloads and unpacked trees are kept beside the installation under names with a leading
        // dot. The iterator lists those too, so the one expected name proves that they are gone.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(install.parent_path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"parlando"});
    }

    // Declared first and therefore destroyed last; the paths below lie in this folder.
    test::TempDir tmp;
    fs::path install, feed_dir, archive, history_file;
    std::uint64_t max_download = kMaxDownload;
    int started = 0, finished = 0;
    std::optional<std::uint64_t> content_length;
    std::uint64_t received = 0;
};

TEST_F(Pipeline, InstallsANewerSignedVersion) {
    EXPECT_EQ(update("update"), "");
    EXPECT_EQ(test::read_file(install / "parlando"), "new program");
    EXPECT_EQ(test::read_file(install / "icons/32x32.png"), "new icon");
    EXPECT_TRUE(fs::is_regular_file(install / kInstallationMarker));
    // Only the owner's execute bit is checked: without it the installed program could not be
    // started.
    EXPECT_EQ(fs::status(install / "parlando").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    expect_nothing_beside();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    // An optional without a value never equals a number, so this also fails when no length was
    // announced.
    EXPECT_EQ(content_length, fs::file_size(archive));
    // The pieces reported have to add up to the whole file, so a piece left out or counted twice
    // shows here.
    EXPECT_EQ(received, fs::file_size(archive));
}

// Three ways to have nothing newer: the feed answers in its "none" mode although 0.1.18 is
// published, then it offers the installed version itself, then an older one. The installation is
// checked once at the end, since none of the three may touch it.
TEST_F(Pipeline, NoUpdateWhenTheFeedHasNothingNewer) {
    EXPECT_EQ(update("none"), "none");
    publish({{ArchiveEntry::File, "parlando", "same", 0755}}, "0.1.17");
    EXPECT_EQ(update("update"), "none");
    publish({{ArchiveEntry::File, "parlando", "older", 0755}}, "0.1.16");
    EXPECT_EQ(update("update"), "none");
    expect_untouched();
}

// One way to spoil an update. Some cases change the published files or the fixture through
// prepare, others leave it empty and rely on the feed's mode alone.
struct Tampering {
    const char* name;
    std::function<void(Pipeline&)> prepare;  // run after the good archive has been published
    const char* mode;
    const char* error;  // part of the failure's text
};

void PrintTo(const Tampering& t, std::ostream* os) { *os << t.name; }

// Pipeline already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PipelineRefusal : public Pipeline, public testing::WithParamInterface<Tampering> {};

TEST_P(PipelineRefusal, InstallsNothing) {
    const Tampering& t = GetParam();
    // Calling an empty std::function throws, hence the check for the cases with nullptr.
    if (t.prepare) t.prepare(*this);
    const std::string outcome = update(t.mode);
    // An update that went through returns "" and one that found nothing returns "none"; neither
    // contains the expected text, so both fail here.
    EXPECT_NE(outcome.find(t.error), std::string::npos) << outcome;
    expect_untouched();
}

// The signature is sound in itself but made with a freshly generated key, and it replaces the good
// one. It also carries no release comment, yet the expected error is about the key, so the key has
// to be reported first. The key folder may go on return, because the signature is already written
// beside the archive.
void sign_with_other_key(Pipeline& p) {
    test::TempDir keys;
    const auto pub = keys.path() / "other.pub", sec = keys.path() / "other.key";
    ASSERT_EQ(test::run({MINISIGN_PROGRAM, "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()}), 0);
    test::sign(p.archive, sec);
}

void append_byte(Pipeline& p) { std::ofstream(p.archive, std::ios::app | std::ios::binary) << 'x'; }

void flip_byte(Pipeline& p) {
    std::string data = test::read_file(p.archive);
    // One bit in the middle changes while the size stays the same, so only a check of the content
    // can notice it.
    data[data.size() / 2] ^= 0x01;
    test::write_file(p.archive, data);
}

// Publishing again leaves a good signature file in place; the bad text travels in the record's own
// "signature" field. dump() adds the quotes and escapes line breaks, without which a signature of
// several lines would break the JSON.
void set_signature(Pipeline& p, const std::string& signature) {
    p.publish({{ArchiveEntry::File, "parlando", "new", 0755}}, "0.1.18",
              ",\"signature\":" + nlohmann::json(signature).dump());
}

void truncate_signature(Pipeline& p) {
    // Has to be read before set_signature() publishes again, which signs a new archive under the
    // same name.
    std::string sig = test::read_file(p.archive.string() + ".minisig");
    set_signature(p, sig.substr(0, sig.size() / 2));
}

// Signs a good and a different archive; serves the good one's signature for the other.
void signature_of_another_file(Pipeline& p) {
    // This signature comes from the right key and names 0.1.18 and this platform, so only the
    // comparison with the archive's content can refuse the exchanged file.
    const std::string sig = test::read_file(p.archive.string() + ".minisig");
    test::make_archive(p.archive, {{ArchiveEntry::File, "parlando", "evil program", 0755}});
    test::write_file(p.archive.string() + ".minisig", sig);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, PipelineRefusal,
    testing::Values(
        Tampering{"signed_by_another_key", sign_with_other_key, "update", "another key"},
        Tampering{"archive_grown_after_signing", append_byte, "update", "does not match"},
        Tampering{"archive_changed_after_signing", flip_byte, "update", "does not match"},
        Tampering{"signature_of_another_file", signature_of_another_file, "update", "does not match"},
        Tampering{"truncated_signature", truncate_signature, "update", "signature is invalid"},
        Tampering{"garbage_signature", [](Pipeline& p) { set_signature(p, "not a signature\n"); }, "update",
                  "signature is invalid"},
        Tampering{
            "url_of_another_scheme",
            [](Pipeline& p) {
                p.publish({{ArchiveEntry::File, "parlando", "x", 0755}}, "0.1.18", R"(,"url":"file:///etc/passwd")");
            },
            "update", "not http or https"},
        Tampering{"missing_archive",
                  [](Pipeline& p) {
                      fs::remove(p.archive);
                      // The release record takes the place of the signature. The expected error is
                      // about the signature, not about the absent archive.
                      test::write_file(p.archive.string() + ".minisig", test::read_file(p.feed_dir / "update.json"));
                  },
                  "update", "signature is invalid"},
        Tampering{"feed_of_wrong_shape", nullptr, "bad-shape", "invalid"},
        Tampering{"redirect_loop", nullptr, "redirect-loop", "redirects"},
        Tampering{"length_that_lies", nullptr, "lying-length", "failed"},
        Tampering{"entry_climbing_out",
                  [](Pipeline& p) {
                      // Archives like this one are properly signed for 0.1.18, so they pass the
                      // signature check and the refusal has to come from unpacking. It also holds
                      // no marker, yet the bad entry is what gets reported.
                      p.publish({{ArchiveEntry::File, "parlando", "new", 0755}, {ArchiveEntry::File, "../evil", "x"}});
                  },
                  "update", "\"..\""},
        Tampering{"entry_with_absolute_name",
                  [](Pipeline& p) {
                      p.publish({{ArchiveEntry::File, "parlando", "new", 0755},
                                 {ArchiveEntry::File, "/tmp/parlando-evil", "x"}});
                  },
                  "update", "absolute"},
        Tampering{"link_pointing_out",
                  [](Pipeline& p) {
                      p.publish({{ArchiveEntry::File, "parlando", "new", 0755},
                                 {ArchiveEntry::Symlink, "home", "/root", 0777}});
                  },
                  "update", "link pointing outside"},
        // A feed offering an older signed archive as newer: the signature names its real version.
        Tampering{"older_archive_offered_as_newer",
                  [](Pipeline& p) {
                      p.publish(Pipeline::good_tree(), "0.1.18", "", release_comment("0.1.16", platform_key()));
                  },
                  "update", "is for version 0.1.16, not for the offered 0.1.18"},
        Tampering{"archive_signed_for_another_platform",
                  [](Pipeline& p) {
                      p.publish(Pipeline::good_tree(), "0.1.18", "", release_comment("0.1.18", "windows-x86_64"));
                  },
                  "update", "is for windows-x86_64"},
        Tampering{"signature_binding_no_release",
                  [](Pipeline& p) { p.publish(Pipeline::good_tree(), "0.1.18", "", std::string("")); }, "update",
                  "does not name its release"},
        // An answer without a length and without an end, and one announced larger than the cap.
        Tampering{"endless_download", [](Pipeline& p) { p.max_download = 1024 * 1024; }, "endless",
                  "larger than 1048576 bytes"},
        Tampering{"announced_length_over_the_cap", [](Pipeline& p) { p.max_download = 100; }, "update",
                  "larger than 100 bytes"},
        Tampering{"installation_not_made_by_packaging",
                  [](Pipeline& p) { fs::remove(p.install / kInstallationMarker); }, "update",
                  "was not installed from a package"},
        Tampering{"archive_not_made_by_packaging",
                  [](Pipeline& p) {
                      p.publish({{ArchiveEntry::File, "parlando", "new", 0755}});
                  },
                  "update", "holds no .parlando-installation"},
        Tampering{"archive_without_the_program",
                  [](Pipeline& p) {
                      // The marker is absent here as well, yet the error names the program, so the
                      // program is looked for first.
                      p.publish({{ArchiveEntry::File, "README", "no program here"}});
                  },
                  "update", "holds no program"}),
    [](const testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

// The loop breaker: the same version is not installed again within a minute of its installation,
// whatever the feed and the started program say.
TEST_F(Pipeline, TheSameVersionIsNotInstalledTwiceInARow) {
    // The data folder does not exist yet. The second update can only be refused if the first one
    // managed to record itself there.
    history_file = tmp.path() / "data/.update-history.json";
    EXPECT_EQ(update("update"), "");
    EXPECT_EQ(test::read_file(install / "parlando"), "new program");
    // Same version, other content. The updater is still told that 0.1.17 is running, so the feed's
    // 0.1.18 counts as newer again, as it would if the new program kept reporting the old version.
    // Only the history stops the second installation, and "new program" has to stay.
    publish({{ArchiveEntry::File, "./parlando", "newer program", 0755},
             {ArchiveEntry::File, std::string("./") + kInstallationMarker, ""}});
    EXPECT_NE(update("update").find("not installing 0.1.18 again"), std::string::npos);
    EXPECT_EQ(test::read_file(install / "parlando"), "new program");
    expect_nothing_beside();
}

TEST(InstallHistory, RefusesOnlyTheLastVersionWithinAMinute) {
    test::TempDir tmp;
    const InstallHistory history(tmp.path() / "history.json");
    // A fixed moment, passed in by hand, so that the minute can be tested to the second without
    // waiting.
    const auto t0 = InstallHistory::Clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_TRUE(history.may_install("0.1.18", t0));  // nothing recorded yet
    ASSERT_TRUE(history.record("0.1.18", t0));
    struct Case {
        const char* version;
        std::chrono::seconds after;
        bool allowed;
    };
    // The limit is exact: 59 seconds after the record is too early, 60 is allowed. A time before
    // the record, here -30 seconds, is refused too, so setting the clock back does not open the
    // way. Another version is free at once. No case records anything, so each is measured against
    // t0.
    for (const Case& c :
         {Case{"0.1.18", std::chrono::seconds(0), false}, Case{"0.1.18", std::chrono::seconds(59), false},
          Case{"0.1.18", std::chrono::seconds(-30), false}, Case{"0.1.18", std::chrono::seconds(60), true},
          Case{"0.1.19", std::chrono::seconds(1), true}}) {
        EXPECT_EQ(bool(history.may_install(c.version, t0 + c.after)), c.allowed)
            << c.version << " after " << c.after.count();
    }
    // A damaged history must not block updates for good: it counts as no history, and so does an
    // object made without a file.
    test::write_file(tmp.path() / "history.json", "not json");
    EXPECT_TRUE(history.may_install("0.1.18", t0));
    EXPECT_TRUE(InstallHistory().may_install("0.1.18", t0));
}

// What a killed download or update left beside the installation goes at the next start; nothing else.
TEST_F(Pipeline, LeftoversOfAnInterruptedUpdateAreRemoved) {
    // A leftover is recognised by a leading dot, one of the three kinds and a suffix of six
    // characters. So .parlando-download-short stays, because "short" has five, and
    // parlando-download-a1B2c3 stays, because it lacks the dot.
    const fs::path parent = install.parent_path();
    test::write_file(parent / ".parlando-download-a1B2c3", std::string(4096, 'x'));
    test::write_file(parent / ".parlando-update-Zz9yY8/parlando", "half unpacked");
    test::write_file(parent / ".parlando-previous-q0q0q0/parlando", "old tree");
    test::write_file(parent / ".parlando-download-short", "kept");
    test::write_file(parent / "parlando-download-a1B2c3", "kept");
    test::write_file(parent / "unrelated", "kept");
    fs::create_directories(tmp.path() / "elsewhere");
    test::write_file(tmp.path() / "elsewhere/keep", "kept");
    // The link's name fits the pattern, so the link has to go, but it must not be followed: the
    // file in the folder it points to is checked below.
    fs::create_directory_symlink(tmp.path() / "elsewhere", parent / ".parlando-update-LiNk00");
    Installation{install, "parlando"}.remove_stale_siblings();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(parent)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".parlando-download-short", "parlando", "parlando-download-a1B2c3",
                                               "unrelated"}));
    EXPECT_EQ(test::read_file(tmp.path() / "elsewhere/keep"), "kept");
    EXPECT_EQ(test::read_file(install / "parlando"), "old program");
}

TEST_F(Pipeline, AFeedThatNeverAnswersIsGivenUpOnAtTheBound) {
    HttpLimits check = default_check_limits();
    // The limit of 1000 ms comes back in the error text as "within 1 s".
    check.total = std::chrono::milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    const std::string outcome = update("hang", check);
    // The time includes starting the feed process, which is why the bound below is far looser than
    // the limit of one second. The steady clock keeps changes of the system time out of it.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(outcome.find("within 1 s"), std::string::npos) << outcome;
    // Bounded by the limit, not by the feed (which would hold the request for ever).
    EXPECT_LT(waited, std::chrono::seconds(20));
    expect_untouched();
}

TEST_F(Pipeline, AnUnreachableFeedIsAFailedCheck) {
    // A port that nothing listens on: bound, then closed.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero from this initialisation, which makes bind choose a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads this as the size of the buffer and then fills in the chosen port, which is
    // in network byte order and needs ntohs below.
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    auto updater = updater_for("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                               "/parlando/{{target}}/{{arch}}/{{current_version}}");
    auto offer = updater.check();
    ASSERT_FALSE(offer);
    EXPECT_NE(offer.error().message.find("failed"), std::string::npos) << offer.error().message;
    expect_untouched();
}

TEST(UpdaterSettings, RefusesAnUnusableConfiguration) {
    Updater::Settings s;
    s.endpoint_template = "http://127.0.0.1/parlando/{{target}}/{{arch}}/{{current_version}}";
    s.pubkey_base64 = test::test_public_key_base64();
    s.current_version = "0.1.17";
    // The unchanged settings have to be accepted first, so that each refusal below can only come
    // from the one field it changes. They name no installation, so creating an updater does not
    // depend on one.
    EXPECT_TRUE(Updater::create(s));
    auto bad = s;
    // Well-formed base64, but four characters hold only three bytes, far too few for a key.
    bad.pubkey_base64 = "AAAA";
    EXPECT_FALSE(Updater::create(bad));
    bad = s;
    bad.endpoint_template = "ftp://h/{{current_version}}";
    EXPECT_FALSE(Updater::create(bad));
    bad = s;
    bad.current_version = "17";
    EXPECT_FALSE(Updater::create(bad));
}

}  // namespace
}  // namespace updater
