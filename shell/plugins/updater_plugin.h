#pragma once
// "plugin:updater|...": the program's self-update, driven by the main page.
//   check {} -> null | {rid, currentVersion, version, date, body, rawJson}
//   download {rid, onEvent} -> null               the signed archive, checked while it streams
//   install {rid} -> (the program ends)           swaps it into the installation and restarts
//   download_and_install {rid, onEvent} -> (the program ends)
// onEvent receives {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}}
// and {event: "Finished"}. Network and disk work runs on worker threads; the page's answer comes
// from there. The feed address, the key and the version come from the context's "updater" settings;
// the installation is the folder of the running executable.
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "plugin.h"
#include "updater/updater.h"

namespace vessa {

class UpdaterPlugin : public Plugin {
public:
    /// `check_limits` bound the wait for the feed's answer.
    explicit UpdaterPlugin(updater::HttpLimits check_limits = updater::default_check_limits());
    ~UpdaterPlugin() override;

    std::string name() const override { return "updater"; }
    void setup(Shell& shell) override;
    void exit() override;

private:
    struct Pending {
        updater::Offer offer;
        std::shared_ptr<updater::VerifiedArchive> archive;
    };

    void check(const Reply& reply);
    Result<void> install_downloaded(const InvokeRequest& request, const Reply& reply);
    Result<void> download_command(const InvokeRequest& request, const Reply& reply, bool and_install);
    /// Serves a command once the settings are known to be usable.
    ReplyingHandler ready(ReplyingHandler handler);
    Result<std::shared_ptr<Pending>> pending(const nlohmann::json& args);
    void in_background(std::function<void()> work);
    Result<std::shared_ptr<updater::VerifiedArchive>> download(const Pending& update, const Channel& channel);
    /// Installs `archive`; once it is in place, `reply` learns whether the new program started.
    Result<void> install(const std::shared_ptr<updater::VerifiedArchive>& archive, const Reply& reply);

    Shell* m_shell = nullptr;
    updater::HttpLimits m_check_limits;
    std::optional<updater::Updater> m_updater;
    std::string m_unusable;  // why the settings could not be used
    std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<Pending>> m_updates;
    std::uint64_t m_next_rid = 1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_installing{false};
    QThreadPool m_workers;  // bounded; finished threads are reused and expire on their own
};

}  // namespace vessa
