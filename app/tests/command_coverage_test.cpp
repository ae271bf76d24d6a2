// The command tables of the plugins the program registers against the grants compiled into it: a
// command is written down once, in its plugin's table, and the grants and the tables agree.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "bridge/page_bridge.h"
#include "bridge/reply_state.h"
#include "core/bridge_message.h"
#include "core/context.h"
#include "shell.h"
#include "shell_builder.h"
#include "startup.h"

namespace {

// The namespace of "core:window" is the plugin "window".
std::string plugin_of(const std::string& ns) { return ns.starts_with("core:") ? ns.substr(5) : ns; }

// Builds one shell from the program's real plugin list and context for the whole suite. The tests
// only read it, so they can share it and run in any order.
class CommandCoverage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must be set before the QApplication is constructed, since that is when Qt picks its
        // platform; "offscreen" needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv for as long as it lives, which is longer
        // than this function runs, hence the statics.
        static int argc = 1;
        static char name[] = "command_coverage_test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
        vessa::ShellBuilder builder;
        // Without a crash client the sentry plugin still enters its commands in its table, and the
        // table is all these tests look at.
        parlando::register_plugins(builder, nullptr);
        s_shell = builder.build(vessa::create_context()).release();
    }
    static void TearDownTestSuite() {
        // Reverse order of construction: the shell is destroyed while the application still
        // exists.
        delete s_shell;
        delete s_app;
    }

    // Commands each namespace's permission data names, by plugin name.
    static std::map<std::string, std::set<std::string>> permitted() {
        // A command named by several permissions is kept once, and "core:window" is filed under
        // "window" so that the keys match what Plugin::name() returns.
        std::map<std::string, std::set<std::string>> out;
        for (const auto& [ns, manifest] : s_shell->context().access.manifests())
            for (const auto& [id, permission] : manifest.permissions)
                for (const auto& command : permission.allowed_commands) out[plugin_of(ns)].insert(command);
        return out;
    }

    // Null when no plugin has the name; the grants test relies on that to skip such namespaces.
    static const vessa::Plugin* plugin(std::string_view name) {
        for (const vessa::Plugin* p : s_shell->command_plugins())
            if (p->name() == name) return p;
        return nullptr;
    }

    static QApplication* s_app;
    static vessa::Shell* s_shell;
};

QApplication* CommandCoverage::s_app = nullptr;
vessa::Shell* CommandCoverage::s_shell = nullptr;

// Checks from the tables towards the permission data. It is enough that some permission names the
// command; whether that permission is granted plays no part here.
TEST_F(CommandCoverage, EveryServedCommandIsInItsNamespacesPermissions) {
    const auto commands = permitted();
    std::size_t served = 0;
    for (const vessa::Plugin* p : s_shell->command_plugins()) {
        auto known = commands.find(p->name());
        for (const std::string& command : p->commands().names()) {
            ++served;
            // The end check comes first, so a plugin without permission data fails for each of its
            // commands instead of dereferencing the end iterator.
            EXPECT_TRUE(known != commands.end() && known->second.count(command))
                << "plugin:" << p->name() << "|" << command << " is served but no permission names it";
        }
    }
    // With no plugins or only empty tables the loops would check nothing and still pass.
    EXPECT_GT(served, 0u);
}

// The opposite direction: starts from the commands actually granted and looks for each in its
// plugin's table.
TEST_F(CommandCoverage, EveryGrantedCommandOfAPluginHasAnEntry) {
    std::set<std::string> with_plugin;
    for (const auto& [key, grant] : s_shell->context().access.granted()) {
        auto parsed = vessa::parse_command_key(key);
        // Ends the test on a malformed key, because the parsed value is dereferenced right after.
        ASSERT_TRUE(parsed) << key;
        const vessa::Plugin* p = plugin(parsed->plugin);
        if (!p) continue;  // a namespace this program has no plugin for: answered "not supported"
        with_plugin.insert(std::string(parsed->plugin));
        EXPECT_TRUE(p->handles(parsed->command)) << key << " is granted but its plugin has no entry for it";
    }
    // The grants reach the built-in command sets and the feature plugins alike.
    for (const char* name : {"app", "event", "window", "webview", "store", "dialog", "updater", "sentry"})
        EXPECT_TRUE(with_plugin.count(name)) << name;
}

TEST_F(CommandCoverage, EveryPluginServesItsOwnNamespaceOnce) {
    // One plugin per name; a plugin without commands (single instance, window state) serves none.
    std::set<std::string> names;
    // insert reports false for a name already in the set, so a duplicate fails under its own name.
    for (const vessa::Plugin* p : s_shell->command_plugins()) EXPECT_TRUE(names.insert(p->name()).second) << p->name();
    // Ten registered plugins and four built-in sets, for example, must give 14 distinct names.
    EXPECT_EQ(names.size(), s_shell->plugins().size() + 4)
        << "the four built-in command sets and every registered plugin";
}

// A name can be taken once, whichever of the three ways registers it, and an unsupported command
// takes its name too. It is then listed and contained but not supported.
TEST(CommandTable, WritesEachCommandOnce) {
    vessa::CommandTable table;
    auto answer = [](const vessa::InvokeRequest&) -> vessa::Result<nlohmann::json> { return nullptr; };
    auto replying = [](const vessa::InvokeRequest&, const vessa::Reply&) -> vessa::Result<void> { return {}; };
    table.on("get", answer).unsupported("peek");
    EXPECT_THROW(table.on("get", answer), std::logic_error);
    EXPECT_THROW(table.on_reply("get", replying), std::logic_error);
    EXPECT_THROW(table.unsupported("get"), std::logic_error);
    // An empty handler is refused at registration; the last check shows that neither attempt left
    // an entry for "put".
    EXPECT_THROW(table.on("put", {}), std::logic_error);
    EXPECT_THROW(table.on_reply("put", {}), std::logic_error);
    EXPECT_EQ(table.names(), (std::vector<std::string>{"get", "peek"}));
    EXPECT_TRUE(table.supports("get"));
    EXPECT_FALSE(table.supports("peek"));
    EXPECT_TRUE(table.contains("peek"));
    EXPECT_FALSE(table.contains("put"));
}

// What a page receives for one call `table` serves: the deliveries as the bridge sends them.
std::string answer_of(const vessa::CommandTable& table, const std::string& command, nlohmann::json args) {
    vessa::PageBridge page("main", nullptr, nullptr);
    // Deliveries are appended, so an unexpected second one would show up in the comparison instead
    // of replacing the first.
    std::string delivered;
    QObject::connect(&page, &vessa::PageBridge::deliver, [&](const QString& m) { delivered += m.toStdString(); });
    {
        // The 1 and 2 are the reply's ids for success and failure: a delivery with "id":1 carries
        // a result, one with "id":2 an error.
        vessa::Reply reply(std::make_shared<vessa::ReplyState>(&page, "plugin:t|" + command, 1, 2));
        table.run(vessa::InvokeRequest{"main", "main", "", command, std::move(args), "{}"}, reply);
    }
    // The bridge sends what one turn of the event loop answered together, from a queued call.
    QCoreApplication::processEvents();
    return delivered;
}

TEST(CommandTable, AnswersWhatItsHandlersReturn) {
    // Qt allows one application object at a time, so one is made only if none exists. The optional
    // destroys it when the test ends; answer_of needs it to process the queued delivery.
    std::optional<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "command_table_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app.emplace(argc, argv);

    using vessa::Error, vessa::InvokeRequest, vessa::Reply, vessa::Result;
    vessa::CommandTable table;
    table.on("value",
             [](const InvokeRequest&) -> Result<nlohmann::json> {
                 return nlohmann::json{{"a", 1}};
             })
        .on("refused", [](const InvokeRequest&) -> Result<nlohmann::json> { return Error{"not now"}; })
        .on("reads",
            [](const InvokeRequest& request) -> Result<nlohmann::json> {
                // Either outcome is passed on as the handler's result: the string when "x" is
                // present, otherwise the error naming the missing argument.
                return vessa::required_arg<std::string>(request.args, "x");
            })
        .on_reply("answers",
                  [](const InvokeRequest&, const Reply& reply) -> Result<void> {
                      // This kind of handler answers through the reply itself. The empty result
                      // returned next adds no delivery of its own, whereas the error "refuses"
                      // returns is what the page receives.
                      reply.resolve(true);
                      return {};
                  })
        .on_reply("refuses", [](const InvokeRequest&, const Reply&) -> Result<void> { return Error{"busy"}; })
        .unsupported("peek");
    // Each expected text is a whole delivery: an array with a single answer. "peek" and "other"
    // both fail, but with different messages, since only "peek" was registered.
    const std::pair<const char*, const char*> cases[] = {
        {"value", R"([{"id":1,"payload":{"a":1}}])"},
        {"refused", R"([{"id":2,"payload":"not now"}])"},
        {"reads", R"([{"id":2,"payload":"missing required argument `x`"}])"},
        {"answers", R"([{"id":1,"payload":true}])"},
        {"refuses", R"([{"id":2,"payload":"busy"}])"},
        {"peek", R"([{"id":2,"payload":"command peek is not supported"}])"},
        {"other", R"([{"id":2,"payload":"unknown command other"}])"},
    };
    // The arguments are an empty object, which is why "reads" is expected to fail in this round.
    for (const auto& [command, delivered] : cases)
        EXPECT_EQ(answer_of(table, command, nlohmann::json::object()), delivered) << command;
    // The nested braces make the object {"x":"y"}, so the same handler now succeeds and its string
    // arrives under id 1.
    EXPECT_EQ(answer_of(table, "reads", {{"x", "y"}}), R"([{"id":1,"payload":"y"}])");
}

}  // namespace
