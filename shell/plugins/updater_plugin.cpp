/*
 * Serves the page commands that look for a newer program version, fetch it and put it in place.
 * setup() turns the settings into m_updater or records why it could not, and each command is
 * refused until m_updater exists. A check stores its offer under a new rid; the download and
 * install commands find it again by that rid, so a check has to come first. Network and install
 * work runs on m_workers and answers through the Reply, while the restart is queued to the main
 * thread. m_mutex guards the table of offers and the archives attached to them.
 */
#include "plugins/updater_plugin.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>

#include "files/app_data_path.h"
#include "program.h"
#include "shell.h"

namespace vessa {
namespace {

// The updater's loop breaker, beside the stores (a dot name, so no store can take it).
constexpr char kUpdateHistoryFileName[] = ".update-history.json";

// Progress goes to the page in batches: a message per network read would be thousands per archive
// for a bar that moves a pixel at a time.
class ProgressBatch {
public:
    explicit ProgressBatch(Channel channel) : m_channel(std::move(channel)) {}
    // No timer drives the batch: both limits are tested only when bytes arrive. Reads of 16 KiB in
    // quick succession go out as one message at the 16th, with 262144 bytes; a read that comes 50
    // ms or more after the last message goes out at once. Whatever stays below both limits waits
    // for an explicit flush().
    void add(std::size_t bytes) {
        m_pending += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (m_pending >= kBytes || now - m_last >= kInterval) flush(now);
    }
    void flush(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        if (m_pending == 0) return;
        m_channel.send({{"event", "Progress"}, {"data", {{"chunkLength", m_pending}}}});
        m_pending = 0;
        m_last = now;
    }

private:
    static constexpr std::size_t kBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds kInterval{50};
    Channel m_channel;
    std::size_t m_pending = 0;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

}  // namespace

UpdaterPlugin::UpdaterPlugin(updater::HttpLimits check_limits) : m_check_limits(check_limits) {
    // A check and a download may run side by side; more work waits for one of them.
    m_workers.setMaxThreadCount(2);
    m_commands
        .on_reply("check", ready([this](const InvokeRequest&, const Reply& reply) -> Result<void> {
                      check(reply);
                      return {};
                  }))
        .on_reply("install", ready([this](const InvokeRequest& request, const Reply& reply) {
                      return install_downloaded(request, reply);
                  }))
        .on_reply("download", ready([this](const InvokeRequest& request, const Reply& reply) {
                      return download_command(request, reply, false);
                  }))
        .on_reply("download_and_install", ready([this](const InvokeRequest& request, const Reply& reply) {
                      return download_command(request, reply, true);
                  }));
}

// The test runs at each call, not at registration, because the constructor registers the commands
// before setup() can fill m_updater. Handlers wrapped here may therefore use m_updater without
// testing it again.
ReplyingHandler UpdaterPlugin::ready(ReplyingHandler handler) {
    return [this, handler = std::move(handler)](const InvokeRequest& request, const Reply& reply) -> Result<void> {
        if (!m_updater) return Error{"the updater cannot run: " + m_unusable};
        return handler(request, reply);
    };
}

UpdaterPlugin::~UpdaterPlugin() {
    // Tasks capture `this`, so they must end before the members go. The flag is raised before the
    // wait because check and download are given it; an install is not, and is waited for to its
    // end.
    m_stopping = true;
    m_workers.waitForDone();
}

void UpdaterPlugin::setup(Shell& shell) {
    m_shell = &shell;
    const nlohmann::json& settings = shell.context().config.plugins.value("updater", nlohmann::json::object());
    const auto endpoints = settings.value("endpoints", nlohmann::json::array());
    // Only the first endpoint is used. Returning early leaves m_updater empty, so each command
    // then answers with the text in m_unusable.
    if (!endpoints.is_array() || endpoints.empty() || !endpoints[0].is_string()) {
        m_unusable = "the updater has no endpoint";
        return;
    }
    updater::Updater::Settings s;
    s.endpoint_template = endpoints[0].get<std::string>();
    s.pubkey_base64 = settings.value("pubkey", std::string());
    s.current_version = shell.context().config.version;
    s.installation = updater::Installation::of_executable(program_path());
    s.check_limits = m_check_limits;
    if (auto folder = app_data_folder(shell.context().config.identifier))
        s.history_file = folder.value() / kUpdateHistoryFileName;
    // A download or an unpacked tree of an update that was killed half-way is of no further use.
    s.installation.remove_stale_siblings();
    // The settings are moved away here, so anything that needs `s.installation` has to run before
    // this line.
    auto created = updater::Updater::create(std::move(s));
    if (!created) {
        m_unusable = created.error().message;
        return;
    }
    m_updater.emplace(created.take());
}

void UpdaterPlugin::exit() {
    m_stopping = true;
    // Downloaded archives that were never installed are not kept.
    std::lock_guard lock(m_mutex);
    // This drops only the table's references: a task still running holds its own shared_ptr, so
    // its entry lives until the task ends.
    m_updates.clear();
}

void UpdaterPlugin::in_background(std::function<void()> work) { m_workers.start(std::move(work)); }

Result<std::shared_ptr<UpdaterPlugin::Pending>> UpdaterPlugin::pending(const nlohmann::json& args) {
    const auto rid = required_arg<std::uint64_t>(args, "rid");
    std::lock_guard lock(m_mutex);
    auto it = m_updates.find(rid);
    if (it == m_updates.end()) return Error{"no update with rid " + std::to_string(rid)};
    return it->second;
}

Result<std::shared_ptr<updater::VerifiedArchive>> UpdaterPlugin::download(const Pending& update,
                                                                          const Channel& channel) {
    // The callbacks below refer to this local and to `channel`, so they are good only while this
    // call runs.
    ProgressBatch batch(channel);
    updater::DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
        channel.send({{"event", "Started"},
                      {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
    };
    events.progress = [&](std::size_t n) { batch.add(n); };
    events.finished = [&] {
        // The remainder goes out first, so the chunk lengths are complete when the page sees
        // "Finished".
        batch.flush();
        channel.send({{"event", "Finished"}});
    };
    auto archive = m_updater->download(update.offer, events, &m_stopping);
    if (!archive) return archive.error();
    return std::make_shared<updater::VerifiedArchive>(std::move(archive.value()));
}

Result<void> UpdaterPlugin::install(const std::shared_ptr<updater::VerifiedArchive>& archive, const Reply& reply) {
    // The exchange tests and claims in one step: of two workers arriving together, one reads false
    // and goes on, the other reads true and is refused. A failed install gives the claim back
    // below; a successful one keeps it, since a restart follows.
    if (m_installing.exchange(true)) return Error{"an update is already being installed"};
    auto installed = m_updater->install(*archive);
    if (!installed) {
        qWarning("updater: %s", installed.error().message.c_str());
        m_installing = false;
        return installed.error();
    }
    // The new program is in place: start it and end this one, from the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, reply] {
            // Runs later on the main thread, after install() has returned. A successful install is
            // answered only here; the callers of install() reply themselves only when it returns
            // an error, so the page gets one answer either way.
            auto restarted = m_shell->restart();
            if (!restarted) return reply.reject("the update is installed, but " + restarted.error().message);
            reply.resolve(nullptr);
        },
        Qt::QueuedConnection);
    return {};
}

void UpdaterPlugin::check(const Reply& reply) {
    in_background([this, reply] {
        auto offer = m_updater->check(&m_stopping);
        if (!offer) return reply.reject(offer.error().message);
        if (!offer.value()) return reply.resolve(nullptr);
        const updater::Offer& o = *offer.value();
        nlohmann::json record = {
            {"currentVersion", m_updater->current_version()},
            {"version", o.version},
            {"date", o.date ? nlohmann::json(*o.date) : nlohmann::json(nullptr)},
            {"body", o.notes ? nlohmann::json(*o.notes) : nlohmann::json(nullptr)},
            {"rawJson", o.raw},
        };
        {
            std::lock_guard lock(m_mutex);
            const std::uint64_t rid = m_next_rid++;
            // The entry is stored before the reply below, so the page can use the rid as soon as
            // it has it. The null archive means "not downloaded yet". Each check that finds an
            // offer adds an entry: two in a row give rids 1 and 2, even for the same version.
            m_updates[rid] = std::make_shared<Pending>(Pending{*offer.value(), nullptr});
            record["rid"] = rid;
        }
        reply.resolve(record);
    });
}

Result<void> UpdaterPlugin::install_downloaded(const InvokeRequest& request, const Reply& reply) {
    auto update = pending(request.args);
    if (!update) return update.error();
    std::shared_ptr<updater::VerifiedArchive> archive;
    {
        // A download task may be setting this pointer on another thread. The copy keeps the
        // archive alive for the install even if a later download replaces it in the entry.
        std::lock_guard lock(m_mutex);
        archive = update.value()->archive;
    }
    if (!archive) return Error{"the update has not been downloaded"};
    in_background([this, archive, reply] {
        // The command has returned by now, so a failure in the background is answered here.
        if (auto installed = install(archive, reply); !installed) reply.reject(installed.error().message);
    });
    return {};
}

Result<void> UpdaterPlugin::download_command(const InvokeRequest& request, const Reply& reply, bool and_install) {
    auto found = pending(request.args);
    if (!found) return found.error();
    const Channel channel = reply.channel(request.args.value("onEvent", nlohmann::json()));
    if (!channel.valid()) return Error{"missing required argument `onEvent`: expected a channel"};
    in_background([this, update = found.value(), channel, reply, and_install] {
        // The lambda is run on the spot, so that errors of the download and of the install both
        // end in the one reject below. With `and_install` the archive goes straight to install()
        // and is not kept in the entry.
        auto finished = [&]() -> Result<void> {
            auto archive = download(*update, channel);
            if (!archive) return archive.error();
            if (and_install) return install(archive.value(), reply);
            {
                std::lock_guard lock(m_mutex);
                update->archive = archive.value();
            }
            reply.resolve(nullptr);
            return {};
        }();
        if (!finished) reply.reject(finished.error().message);
    });
    return {};
}

}  // namespace vessa
