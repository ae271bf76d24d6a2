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
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
    bool handles(std::string_view command) const override;
    void invoke(const InvokeRequest& request, Reply reply) override;

private:
    struct Pending {
        updater::Offer offer;
        std::shared_ptr<updater::VerifiedArchive> archive;
    };

    std::shared_ptr<Pending> pending(const nlohmann::json& args);
    void in_background(std::function<void()> work);
    std::shared_ptr<updater::VerifiedArchive> download(const Pending& update, const Channel& channel, const Reply& reply);
    void install(const std::shared_ptr<updater::VerifiedArchive>& archive, const Reply& reply);

    updater::HttpLimits m_check_limits;
    std::optional<updater::Updater> m_updater;
    std::string m_unusable;  // why the settings could not be used
    std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<Pending>> m_updates;
    std::uint64_t m_next_rid = 1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_installing{false};
    std::vector<std::jthread> m_workers;
};

}  // namespace vessa
