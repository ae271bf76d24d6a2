#include "plugins/store_plugin.h"

#include <QTimer>
#include <algorithm>
#include <mutex>

#include "files/app_data_path.h"
#include "files/store_file.h"
#include "shell.h"

namespace vessa {

namespace fs = std::filesystem;
using json = nlohmann::json;

// One open store. Commands change it on the main thread; writes read it from a writer thread.
struct StorePlugin::Store {
    // The file is always reached through the folder, with no link followed below it: the name was
    // checked at load, and a folder swapped for a link since then must not redirect a later write.
    Store(fs::path data_folder, fs::path name)
        : folder(std::move(data_folder)), relative(std::move(name)), contents(StoreFile::load_in(folder, relative)) {}

    // Writes the store as it is now. Writes of one store run one at a time, each taking its
    // snapshot after the previous one finished, so an older snapshot never lands over a newer one.
    Result<void> write() {
        std::lock_guard writing(write_lock);
        std::string text;
        {
            std::lock_guard reading(lock);
            text = contents.serialize();
        }
        return save_profile_file_in(folder, relative, text);
    }

    const fs::path folder;
    const fs::path relative;
    std::mutex lock;  // guards `contents`
    StoreFile contents;
    std::mutex write_lock;
    std::unique_ptr<QTimer> auto_save;  // main thread only
};

StorePlugin::StorePlugin(std::optional<fs::path> folder) : m_folder(std::move(folder)) {
    // Writes are short; two threads keep one slow disk from holding up a save of another store.
    m_writers.setMaxThreadCount(2);
    declare_commands();
}

StorePlugin::~StorePlugin() {
    for (auto& [rid, store] : m_stores) store->auto_save.reset();
    m_writers.waitForDone();
}

void StorePlugin::setup(Shell& shell) {
    if (!m_folder) {
        auto folder = app_data_folder(shell.context().config.identifier);
        if (folder)
            m_folder = folder.value();
        else
            m_folder_error = folder.error().message;
    }
    m_set_up = true;
}

void StorePlugin::exit() {
    // Only a plugin that was set up can have stores; a copy that handed its launch over and ends
    // during set-up must leave the files alone.
    if (!m_set_up) return;
    for (auto& [rid, store] : m_stores) store->auto_save->stop();
    m_writers.waitForDone();
    // The process ends right after this: nobody is left to hear about a failure.
    for (auto& [rid, store] : m_stores) (void)store->write();
}

Result<std::shared_ptr<StorePlugin::Store>> StorePlugin::store(const json& args) const {
    const auto rid = required_arg<std::uint64_t>(args, "rid");
    auto found = m_stores.find(rid);
    if (found == m_stores.end()) return Error{"no store with resource id " + std::to_string(rid)};
    return found->second;
}

std::uint64_t StorePlugin::open(const fs::path& path) {
    if (auto found = m_rids.find(path); found != m_rids.end()) return found->second;
    const fs::path folder = m_folder->lexically_normal();
    auto store = std::make_shared<Store>(folder, path.lexically_relative(folder));
    store->auto_save = std::make_unique<QTimer>();
    store->auto_save->setSingleShot(true);
    store->auto_save->setInterval(kAutoSaveDelay);
    std::weak_ptr<Store> weak = store;
    QObject::connect(store->auto_save.get(), &QTimer::timeout, [this, weak] {
        if (auto s = weak.lock()) save_in_background(s, std::nullopt);
    });
    const std::uint64_t rid = m_next_rid++;
    m_stores.emplace(rid, std::move(store));
    m_rids.emplace(path, rid);
    return rid;
}

void StorePlugin::changed(const std::shared_ptr<Store>& store) {
    // A burst of changes ends in one save, after the last of them.
    store->auto_save->start();
}

void StorePlugin::save_in_background(const std::shared_ptr<Store>& store, std::optional<Reply> reply) {
    m_writers.start([store, reply = std::move(reply)] {
        Result<void> written = store->write();
        if (!reply) return;  // an automatic save has nobody to tell; the next save tries again
        if (written)
            reply->resolve(nullptr);
        else
            reply->reject(written.error().message);
    });
}

Result<json> StorePlugin::open_or_find(const InvokeRequest& request) {
    const std::string& c = request.command;
    const json& args = request.args;
    if (c == "load") {
        // Pages open their stores with the defaults; options this shell does not offer are
        // refused rather than silently ignored.
        const auto options = optional_arg<json>(args, "options");
        if (options && !(options->is_object() && options->empty()))
            return Error{"invalid argument `options`: store options are not supported"};
    }
    const auto name = required_arg<std::string>(args, "path");
    if (!m_folder) return Error{m_folder_error.empty() ? "the store plugin is not set up" : m_folder_error};
    auto path = resolve_store_path(*m_folder, name);
    if (!path) return path.error();
    if (c == "get_store") {
        auto found = m_rids.find(path.value());
        return found == m_rids.end() ? json(nullptr) : json(found->second);
    }
    return open(path.value());
}

CommandHandler StorePlugin::editing(Edit edit) {
    return [this, edit = std::move(edit)](const InvokeRequest& request) -> Result<json> {
        auto found = store(request.args);
        if (!found) return found.error();
        const std::shared_ptr<Store>& s = found.value();
        json answer = nullptr;
        bool change = false;
        {
            std::lock_guard lock(s->lock);
            answer = edit(s->contents, request.args, change);
        }
        if (change) changed(s);
        return answer;
    };
}

void StorePlugin::declare_commands() {
    auto open_or_find = [this](const InvokeRequest& request) { return this->open_or_find(request); };
    m_commands.on("load", open_or_find).on("get_store", open_or_find);

    m_commands.on_reply("save", [this](const InvokeRequest& request, const Reply& reply) -> Result<void> {
        auto s = store(request.args);
        if (!s) return s.error();
        // Written now; the wait for an automatic save is over.
        s.value()->auto_save->stop();
        save_in_background(s.value(), reply);
        return {};
    });
    m_commands.on("reload", [this](const InvokeRequest& request) -> Result<json> {
        auto found = store(request.args);
        if (!found) return found.error();
        const std::shared_ptr<Store>& s = found.value();
        StoreFile reloaded = StoreFile::load_in(s->folder, s->relative);
        {
            std::lock_guard lock(s->lock);
            s->contents = std::move(reloaded);
        }
        return nullptr;
    });

    m_commands.on("get", editing([](StoreFile& store, const json& args, bool&) {
                      const auto value = store.get(required_arg<std::string>(args, "key"));
                      return json::array({value ? *value : json(nullptr), value.has_value()});
                  }));
    m_commands.on("has", editing([](StoreFile& store, const json& args, bool&) -> json {
                      return store.has(required_arg<std::string>(args, "key"));
                  }));
    m_commands.on("set", editing([](StoreFile& store, const json& args, bool& change) {
                      auto key = required_arg<std::string>(args, "key");
                      // A missing value is null, as a page's `undefined` arrives.
                      auto value = args.find("value");
                      store.set(key, value == args.end() ? json(nullptr) : *value);
                      change = true;
                      return json(nullptr);
                  }));
    m_commands.on("delete", editing([](StoreFile& store, const json& args, bool& change) {
                      // A delete is a change even when the key was never there: it starts the wait too.
                      store.remove(required_arg<std::string>(args, "key"));
                      change = true;
                      return json(nullptr);
                  }));
    m_commands.on("clear", editing([](StoreFile& store, const json&, bool& change) {
                      change = store.length() > 0;
                      store.clear();
                      return json(nullptr);
                  }));
    m_commands.on("reset", editing([](StoreFile& store, const json&, bool& change) {
                      store.reset();
                      change = true;
                      return json(nullptr);
                  }));
    m_commands.on("keys", editing([](StoreFile& store, const json&, bool&) -> json { return store.keys(); }));
    m_commands.on("values", editing([](StoreFile& store, const json&, bool&) -> json { return store.values(); }));
    m_commands.on("entries", editing([](StoreFile& store, const json&, bool&) {
                      json answer = json::array();
                      for (auto& [key, value] : store.entries()) answer.push_back(json::array({key, value}));
                      return answer;
                  }));
    m_commands.on("length", editing([](StoreFile& store, const json&, bool&) -> json { return store.length(); }));
}

}  // namespace vessa
