/*
 * Pins down the access rules that create_context() supplies. The AccessAuthority tests ask admit()
 * about a window label, a page origin and a command key, and check refusals, copies and an empty
 * authority. The AccessRules tests look at the data behind those answers: manifests, permission
 * counts, window patterns and the opener's address scope. Nearly all of them read one shared
 * authority, so a changed grant usually has to be entered in the call table, the counts and the
 * pattern groups together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/access_authority.h"
#include "core/context.h"

using vessa::AccessAuthority;
using vessa::PageOrigin;

namespace {

// Built on the first call and then shared by the tests; it is const, so a test that needs an
// object of its own takes a copy.
const AccessAuthority& authority() {
    static const AccessAuthority a = vessa::create_context().access;
    return a;
}

// Lets the counts below be taken with and without the credential-store commands.
const std::string k_credentials_prefix = "plugin:credentials|";

struct Call {
    const char* window;
    const char* key;
    bool admitted;
};

// Every command the pages call, from the windows that call it, and the calls that must fail.
TEST(AccessAuthority, AdmitsByCallingWindow) {
    // Each row is judged alone, so the order does not matter. The labels probe the edges of the
    // patterns: `overlay:*` takes `overlay:` with nothing after the colon, but not `overlay`, and
    // `main` takes neither `Main` nor `main2`. Rows with false matter as much as the others, since
    // they show where a grant stops.
    const Call calls[] = {
        // The main window.
        {"main", "plugin:store|load", true},
        {"main", "plugin:store|set", true},
        {"main", "plugin:clipboard-manager|write_text", true},
        {"main", "plugin:dialog|message", true},
        {"main", "plugin:event|listen", true},
        {"main", "plugin:webview|create_webview_window", true},
        {"main", "plugin:window|destroy", true},
        {"main", "plugin:window|set_focus", true},
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:process|restart", true},
        {"main", "plugin:app|version", true},
        {"main", "plugin:sentry|envelope", true},
        {"main", "plugin:opener|open_url", true},
        {"main", "plugin:credentials|write", true},
        {"main", "plugin:credentials|read", true},
        {"main", "plugin:credentials|delete", true},
        {"main", "plugin:clipboard-manager|read_text", false},
        {"main", "plugin:opener|open_path", false},
        // Caption overlays: events, crash reports, moving and closing themselves, nothing else.
        {"overlay:transcription", "plugin:event|emit", true},
        {"overlay:translation-ko", "plugin:event|unlisten", true},
        {"overlay:transcription", "plugin:window|close", true},
        {"overlay:transcription", "plugin:window|start_dragging", true},
        {"overlay:transcription", "plugin:window|is_focused", true},
        {"overlay:transcription", "plugin:sentry|breadcrumb", true},
        {"overlay:", "plugin:event|listen", true},
        {"overlay:transcription", "plugin:window|destroy", false},
        {"overlay:transcription", "plugin:window|set_focus", false},
        {"overlay:transcription", "plugin:window|internal_toggle_maximize", false},
        {"overlay:transcription", "plugin:app|version", false},
        {"overlay:transcription", "plugin:store|get", false},
        {"overlay:transcription", "plugin:credentials|read", false},
        // The QR window, under the label the pages give it and under the grant's own pattern: its page
        // only draws a code and reports crashes, so it may not touch the store, events or windows.
        {"qr-code-window", "plugin:sentry|envelope", true},
        {"qr-code-window", "plugin:sentry|breadcrumb", true},
        {"qrcode", "plugin:sentry|envelope", true},
        {"qr-code-window", "plugin:app|version", false},
        {"qr-code-window", "plugin:store|load", false},
        {"qr-code-window", "plugin:store|set", false},
        {"qrcode", "plugin:store|save", false},
        {"qr-code-window", "plugin:event|emit", false},
        {"qr-code-window", "plugin:event|listen", false},
        {"qr-code-window", "plugin:clipboard-manager|write_text", false},
        {"qr-code-window", "plugin:window|get_all_windows", false},
        {"qr-code-window", "plugin:window|destroy", false},
        {"qr-code-window", "plugin:credentials|read", false},
        {"qr-code-window", "plugin:window|start_dragging", false},
        // Labels that only look like granted ones.
        {"Main", "plugin:app|version", false},
        {"main2", "plugin:app|version", false},
        {"overlay", "plugin:event|listen", false},
        {"", "plugin:app|version", false},
        // Keys that differ from granted ones only in letter case, or lack the prefix.
        {"main", "plugin:window|Destroy", false},
        {"main", "plugin:Window|destroy", false},
        {"main", "PLUGIN:app|version", false},
        {"main", "app|version", false},
        {"main", "version", false},
        {"main", "", false},
        // The channel-data key needs no grant.
        {"overlay:transcription", "plugin:__VESSA_CHANNEL__|fetch", true},
        {"anything", "plugin:__VESSA_CHANNEL__|fetch", true},
    };
    // EXPECT keeps the loop going after a mismatch, so one run lists every wrong row by its label
    // and key.
    for (const auto& c : calls) {
        // The row's label serves as both of the first two arguments.
        auto r = authority().admit(c.window, c.window, PageOrigin::Local, c.key);
        EXPECT_EQ(r.ok(), c.admitted) << c.window << " " << c.key;
    }
}

// Commands whose permissions exist but that no window is granted.
TEST(AccessAuthority, RefusesUngrantedCommandsToEveryWindow) {
    // `sentry|event` is the near miss here: the same namespace's `envelope` and `breadcrumb` are
    // granted to all of these windows.
    const char* keys[] = {"plugin:window-state|filename",
                          "plugin:window-state|restore_state",
                          "plugin:window-state|save_window_state",
                          "plugin:sentry|event",
                          "plugin:window|set_size",
                          "plugin:webview|print"};
    // These labels reach each window pattern that the grants use (`main`, `qrcode`,
    // `qr-code-window`, `overlay:*`), so with six keys the 24 refusals speak for every granted
    // window.
    for (const char* window : {"main", "qrcode", "qr-code-window", "overlay:transcription"})
        for (const char* key : keys)
            EXPECT_FALSE(authority().admit(window, window, PageOrigin::Local, key).ok()) << window << " " << key;
}

// `main` holds 125 of the 128 granted keys for local pages, so for those the origin alone causes
// the refusal. The channel key cannot be in granted(), or the loop would contradict the last
// check.
TEST(AccessAuthority, RemotePagesGetOnlyTheChannelKey) {
    for (const auto& [key, grant] : authority().granted())
        EXPECT_FALSE(authority().admit("main", "main", PageOrigin::Remote, key).ok()) << key;
    EXPECT_TRUE(authority().admit("main", "main", PageOrigin::Remote, "plugin:__VESSA_CHANNEL__|fetch").ok());
}

// The whole message is compared, because the key has to come back exactly as it was sent.
TEST(AccessAuthority, RefusalTextNamesTheKeyAsSent) {
    auto r =
        authority().admit("overlay:transcription", "overlay:transcription", PageOrigin::Local, "plugin:window|destroy");
    // ASSERT, not EXPECT: error() is read next and is only meaningful on a refusal.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Command plugin:window|destroy not allowed by ACL");
    // Capital letter, space and line break must all appear in the message unescaped and unchanged.
    r = authority().admit("main", "main", PageOrigin::Local, "plugin:Window|x y\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Command plugin:Window|x y\n not allowed by ACL");
}

// An authority without any rules refuses ordinary commands instead of admitting them; the channel
// key passes because it is decided without a grant.
TEST(AccessAuthority, DefaultAuthorityAdmitsOnlyTheChannelKey) {
    AccessAuthority empty;
    EXPECT_FALSE(empty.admit("main", "main", PageOrigin::Local, "plugin:app|version").ok());
    EXPECT_TRUE(empty.admit("main", "main", PageOrigin::Local, "plugin:__VESSA_CHANNEL__|fetch").ok());
}

// The shell moves its Context into place, and the authority with it, so the rules must survive
// that. `moved` covers copying and then moving, `assigned` covers copy assignment; `copy` is not
// read after the move. Each result is asked for its grants, a decision and the opener scope.
TEST(AccessAuthority, CopiesAndMovesKeepTheRules) {
    AccessAuthority copy = authority();
    AccessAuthority moved = std::move(copy);
    AccessAuthority assigned;
    assigned = moved;
    for (const AccessAuthority* a : {&moved, &assigned}) {
        EXPECT_EQ(a->granted().size(), authority().granted().size());
        EXPECT_TRUE(a->admit("main", "main", PageOrigin::Local, "plugin:window|destroy").ok());
        EXPECT_TRUE(a->opener_scope().allows("https://example.com/"));
    }
}

// The totals are fixed on purpose: a permission or grant that is added or lost shows up here even
// when no row of the call table mentions it.
TEST(AccessRules, CountsOfTheCompiledData) {
    const auto& a = authority();
    EXPECT_EQ(a.manifests().size(), 19u);
    EXPECT_EQ(a.permission_count(), 405u);
    EXPECT_EQ(a.granted().size(), 128u);
    EXPECT_TRUE(a.denied().empty());

    // Without the credential store, the namespaces and grants the pages were written against.
    size_t keys = 0;
    // Counts the keys outside the credential store: 128 granted keys less its 3 commands leave
    // 125.
    for (const auto& [key, grant] : a.granted()) keys += key.starts_with(k_credentials_prefix) ? 0 : 1;
    EXPECT_EQ(keys, 125u);
    // 405 permissions less the 6 of `credentials` leave 399.
    EXPECT_EQ(a.permission_count() - a.manifests().at("credentials").permissions.size(), 399u);

    // These sizes add up to the 405 checked above, so a new permission changes both this table and
    // that total. `core` has none of its own; it only carries a default set that refers to the
    // other core namespaces.
    const std::map<std::string, size_t> permissions_per_namespace = {{"clipboard-manager", 12},
                                                                     {"core", 0},
                                                                     {"core:app", 28},
                                                                     {"core:event", 8},
                                                                     {"core:image", 10},
                                                                     {"core:menu", 44},
                                                                     {"core:path", 16},
                                                                     {"core:resources", 2},
                                                                     {"core:tray", 22},
                                                                     {"core:webview", 36},
                                                                     {"core:window", 152},
                                                                     {"credentials", 6},
                                                                     {"dialog", 10},
                                                                     {"opener", 7},
                                                                     {"process", 4},
                                                                     {"sentry", 6},
                                                                     {"store", 28},
                                                                     {"updater", 8},
                                                                     {"window-state", 6}};
    // Comparing whole maps also catches a namespace that is missing or extra, not only a wrong
    // size.
    std::map<std::string, size_t> actual;
    for (const auto& [ns, m] : a.manifests()) actual[ns] = m.permissions.size();
    EXPECT_EQ(actual, permissions_per_namespace);
}

// A permission's id is a prefix and the one command it concerns, with underscores written as
// dashes: `allow-set-as-app-menu` allows `set_as_app_menu`. The map key must equal the identifier
// stored in the entry.
TEST(AccessRules, ManifestsFollowTheNamingRule) {
    for (const auto& [ns, m] : authority().manifests()) {
        for (const auto& [id, p] : m.permissions) {
            EXPECT_EQ(p.identifier, id);
            // The one exception to the rule: it names no command, so the checks below would not
            // fit it.
            if (ns == "opener" && id == "allow-default-urls") {
                EXPECT_TRUE(p.allowed_commands.empty() && p.denied_commands.empty());
                continue;
            }
            EXPECT_FALSE(p.scope_allow || p.scope_deny) << ns << " " << id;
            // An id that does not start with `allow-` is read as a denial, so its command must
            // stand in the denied list and the allowed list must be empty.
            const auto& commands = id.starts_with("allow-") ? p.allowed_commands : p.denied_commands;
            const auto& other = id.starts_with("allow-") ? p.denied_commands : p.allowed_commands;
            // ASSERT, because commands[0] is read below and an empty list has no such element.
            ASSERT_EQ(commands.size(), 1u) << ns << " " << id;
            EXPECT_TRUE(other.empty());
            std::string dashed = commands[0];
            std::replace(dashed.begin(), dashed.end(), '_', '-');
            // Cuts at the first dash only, so the dashes inside the command part stay:
            // `allow-open-url` gives `open-url`.
            EXPECT_EQ(id.substr(id.find('-') + 1), dashed);
        }
    }
    const auto& manifests = authority().manifests();
    // The default sets are compared as vectors, so the order of their entries counts too.
    EXPECT_EQ(manifests.at("core").default_set,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(manifests.at("opener").default_set,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
    EXPECT_EQ(manifests.at("core:menu").permissions.at("allow-set-as-app-menu").allowed_commands,
              std::vector<std::string>{"set_as_app_menu"});
}

// Which patterns each key carries; the QR window's label rides with "qrcode", on the crash reports only.
TEST(AccessRules, KeysGroupByTheirWindowPatterns) {
    // Maps a list of window patterns to the number of keys that carry exactly that list.
    std::map<std::vector<std::string>, size_t> groups;
    for (const auto& [key, grant] : authority().granted()) {
        EXPECT_EQ(grant.key, key);
        std::vector<std::string> patterns;
        for (const auto& e : grant.entries) {
            // Each entry must hold one window pattern, since only windows[0] goes into the group
            // key; further patterns would otherwise go unnoticed.
            ASSERT_EQ(e.windows.size(), 1u);
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_FALSE(e.scope.has_value());
            EXPECT_EQ(e.context, PageOrigin::Local);
            patterns.push_back(e.windows[0].text());
        }
        // The list itself is the map key, so the same patterns in another order would form a
        // second group. Sorting is by character code, which puts `qr-code-window` before `qrcode`:
        // the dash comes before `c`.
        EXPECT_TRUE(std::is_sorted(patterns.begin(), patterns.end())) << key;
        ++groups[patterns];
    }
    // The groups hold 117 + 2 + 6 + 3 = 128 keys, the size of granted(). The two keys open to all
    // four patterns are the crash-report commands `envelope` and `breadcrumb`.
    const std::map<std::vector<std::string>, size_t> expected = {
        {{"main"}, 98 + 16 + 3},  // + the three credential-store commands
        {{"main", "overlay:*", "qr-code-window", "qrcode"}, 2},
        {{"main", "overlay:*"}, 5 + 1},
        {{"overlay:*"}, 3},
    };
    EXPECT_EQ(groups, expected);
}

// Checks the scope twice: first the stored patterns, then the answers allows() gives from them.
TEST(AccessRules, OpenerScopeAllowsWebAndMailAddressesOnly) {
    const auto& scopes = authority().global_scopes();
    ASSERT_EQ(scopes.size(), 1u);
    const auto& opener = scopes.at("opener");
    // Compared as JSON arrays, so the order of the patterns counts as well as their text.
    EXPECT_EQ(nlohmann::json(opener.allow),
              nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
    EXPECT_TRUE(opener.deny.empty());

    const auto& scope = authority().opener_scope();
    for (const char* url : {"https://example.com/a/b?c", "http://x", "mailto:a@b.c", "tel:+821012345678"})
        EXPECT_TRUE(scope.allows(url)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com", "ftp://x", ""})
        EXPECT_FALSE(scope.allows(url)) << url;
}

}  // namespace
