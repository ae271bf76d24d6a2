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
    explicit Store(fs::path file) : path(std::move(file)), contents(StoreFile::load(path)) {}

    // Writes the store as it is now. Writes of one store run one at a time, each taking its
    // snapshot after the previous one finished, so an older snapshot never lands over a newer one.
    Result<void> write() {
        std::lock_guard writing(write_lock);
        std::string text;
        {
            std::lock_guard reading(lock);
            text = contents.serialize();
        }
        return save_profile_file(path, text);
    }

    const fs::path path;
    std::mutex lock;  // guards `contents`
    StoreFile contents;
    std::mutex write_lock;
    std::unique_ptr<QTimer> auto_save;  // main thread only
};

StorePlugin::StorePlugin(std::optional<fs::path> folder) : m_folder(std::move(folder)) {
    // Writes are short; two threads keep one slow disk from holding up a save of another store.
    m_writers.setMaxThreadCount(2);
}

StorePlugin::~StorePlugin() {
    for (auto& [rid, store] : m_stores) store->auto_save.reset();
    m_writers.waitForDone();
}

void StorePlugin::setup(Shell& shell) {
    if (!m_folder) {
        auto folder = app_data_folder(shell.context().config.identifier);
        if (folder) m_folder = folder.value();
        else m_folder_error = folder.error().message;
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

bool StorePlugin::handles(std::string_view command) const {
    static constexpr std::string_view kCommands[] = {"load", "get_store", "get",     "set",    "delete",
                                                     "has",  "keys",      "values",  "entries", "length",
                                                     "clear", "reset",    "reload",  "save"};
    return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

std::shared_ptr<StorePlugin::Store> StorePlugin::store(const json& args) const {
    const auto rid = required_arg<std::uint64_t>(args, "rid");
    auto found = m_stores.find(rid);
    if (found == m_stores.end()) throw ArgumentError("no store with resource id " + std::to_string(rid));
    return found->second;
}

std::uint64_t StorePlugin::open(const fs::path& path) {
    if (auto found = m_rids.find(path); found != m_rids.end()) return found->second;
    auto store = std::make_shared<Store>(path);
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
        if (written) reply->resolve(nullptr);
        else reply->reject(written.error().message);
    });
}

void StorePlugin::invoke(const InvokeRequest& request, Reply reply) {
    const std::string& c = request.command;
    const json& args = request.args;

    if (c == "load" || c == "get_store") {
        if (c == "load") {
            // Pages open their stores with the defaults; options this shell does not offer are
            // refused rather than silently ignored.
            const auto options = optional_arg<json>(args, "options");
            if (options && !(options->is_object() && options->empty()))
                throw ArgumentError("invalid argument `options`: store options are not supported");
        }
        const auto name = required_arg<std::string>(args, "path");
        if (!m_folder) return reply.reject(m_folder_error.empty() ? "the store plugin is not set up" : m_folder_error);
        auto path = resolve_store_path(*m_folder, name);
        if (!path) return reply.reject(path.error().message);
        if (c == "get_store") {
            auto found = m_rids.find(path.value());
            return reply.resolve(found == m_rids.end() ? json(nullptr) : json(found->second));
        }
        return reply.resolve(open(path.value()));
    }

    const std::shared_ptr<Store> s = store(args);
    if (c == "save") {
        // Written now; the wait for an automatic save is over.
        s->auto_save->stop();
        return save_in_background(s, std::move(reply));
    }
    if (c == "reload") {
        StoreFile reloaded = StoreFile::load(s->path);
        {
            std::lock_guard lock(s->lock);
            s->contents = std::move(reloaded);
        }
        return reply.resolve(nullptr);
    }

    json answer = nullptr;
    bool change = false;
    {
        std::lock_guard lock(s->lock);
        StoreFile& store = s->contents;
        if (c == "get") {
            const auto value = store.get(required_arg<std::string>(args, "key"));
            answer = json::array({value ? *value : json(nullptr), value.has_value()});
        } else if (c == "has") {
            answer = store.has(required_arg<std::string>(args, "key"));
        } else if (c == "set") {
            auto key = required_arg<std::string>(args, "key");
            // A missing value is null, as a page's `undefined` arrives.
            auto value = args.find("value");
            store.set(key, value == args.end() ? json(nullptr) : *value);
            change = true;
        } else if (c == "delete") {
            // A delete is a change even when the key was never there: it starts the wait too.
            store.remove(required_arg<std::string>(args, "key"));
            change = true;
        } else if (c == "clear") {
            change = store.length() > 0;
            store.clear();
        } else if (c == "reset") {
            store.reset();
            change = true;
        } else if (c == "keys") {
            answer = store.keys();
        } else if (c == "values") {
            answer = store.values();
        } else if (c == "entries") {
            answer = json::array();
            for (auto& [key, value] : store.entries()) answer.push_back(json::array({key, value}));
        } else if (c == "length") {
            answer = store.length();
        }
    }
    if (change) changed(s);
    reply.resolve(answer);
}

}  // namespace vessa
