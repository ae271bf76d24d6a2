#pragma once
// "plugin:store|...": key-value stores that pages keep in files of the application-data folder.
//   load {path, options?} -> rid        opens the store of `path` (one per file for the whole process)
//   get_store {path} -> rid | null      the store of `path` if it is open
//   get {rid, key} -> [value, exists]   has {rid, key} -> bool
//   set {rid, key, value}, delete {rid, key}, clear {rid}, reset {rid} -> null   (then saved 100 ms later)
//   keys / values / entries / length {rid}
//   reload {rid} -> null                reads the file again, replacing what the store holds
//   save {rid} -> null                  writes the file now; a failure is the command's error
// Writes happen on a background thread, so a page's answer never waits for the disk; every open
// store is written once more when the shell exits.
#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "plugin.h"

namespace vessa {

class StoreFile;

class StorePlugin : public Plugin {
public:
    /// How long a store waits after its last change before it saves itself.
    static constexpr std::chrono::milliseconds kAutoSaveDelay{100};

    /// Stores live in the application-data folder of the context's identifier, or in `folder`.
    explicit StorePlugin(std::optional<std::filesystem::path> folder = std::nullopt);
    ~StorePlugin() override;

    std::string name() const override { return "store"; }
    void setup(Shell& shell) override;
    void exit() override;

private:
    struct Store;
    Result<nlohmann::json> open_or_find(const InvokeRequest& request);
    /// A command on the contents of one open store: its answer, and whether it changed the store.
    using Edit = std::function<nlohmann::json(StoreFile& store, const nlohmann::json& args, bool& changed)>;
    CommandHandler editing(Edit edit);
    void declare_commands();
    Result<std::shared_ptr<Store>> store(const nlohmann::json& args) const;
    std::uint64_t open(const std::filesystem::path& path);
    void changed(const std::shared_ptr<Store>& store);
    void save_in_background(const std::shared_ptr<Store>& store, std::optional<Reply> reply);

    std::optional<std::filesystem::path> m_folder;
    std::string m_folder_error;
    bool m_set_up = false;
    std::map<std::uint64_t, std::shared_ptr<Store>> m_stores;
    std::map<std::filesystem::path, std::uint64_t> m_rids;
    std::uint64_t m_next_rid = 1;
    QThreadPool m_writers;
};

}  // namespace vessa
