#pragma once

#include "crash/client_handle.h"
#include "crash/client_options.h"
#include "crash/dsn.h"
#include "crash/level.h"
#include "core/result.h"
#include "crash/timestamp.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>

namespace crash {

class BreadcrumbRing;
class CrashDatabase;
class EventFactory;
class FatalRecorder;
class Transport;
struct Session;

// The crash-reporting client: builds events and envelopes, keeps the breadcrumbs and the
// release-health session, and hands envelopes to its transport. Safe to use from any thread.
// Created by init() and owned by a ClientHandle.
class Client {
    struct Key {
        explicit Key() = default;
    };
    friend Result<ClientHandle> init(const ClientOptions& options);
    friend class ClientHandle;

public:
    Client(Key, ResolvedOptions options, Dsn dsn);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A message event. Returns its event id, or "" if it was not sent (sampled out, closed).
    std::string capture_message(Level level, std::string_view text);
    // An error event with one exception value, this thread's stack and the loaded modules.
    std::string capture_exception(std::string_view type, std::string_view value);
    // A fatal error the program cannot go on from (start-up failures): written to the crash
    // database first, so the report survives an immediate exit, and queued for sending at once.
    // Ends the session as crashed. The caller then closes the handle or ends the process.
    std::string capture_fatal(std::string_view message);

    // Keeps a breadcrumb for the events that follow (the last `max_breadcrumbs` are kept). A
    // breadcrumb without a timestamp gets the current time; a plain string becomes its message.
    void add_breadcrumb(nlohmann::json breadcrumb);
    // Sends an envelope that a page serialised, byte for byte as given.
    bool send_envelope_raw(std::string bytes);
    // Waits until everything queued so far has been tried; false on time-out.
    bool flush(std::chrono::milliseconds timeout);

    const ResolvedOptions& options() const noexcept { return m_options; }
    const Dsn& dsn() const noexcept { return m_dsn; }
    // The release-health session's id ("" when sessions are off).
    std::string session_id() const;

private:
    void start();
    void close();
    void send_pending_records();

    std::string send_error_event(nlohmann::json event, bool counts_as_error);
    void attach_scope_locked(nlohmann::json& event);
    const std::string& images_text_locked();
    void refresh_snapshot_locked();
    void run_snapshot_thread();
    std::string session_envelope_locked(Clock::time_point now);
    bool sessions_enabled() const noexcept;

    ResolvedOptions m_options;
    Dsn m_dsn;
    std::unique_ptr<EventFactory> m_events;
    std::unique_ptr<CrashDatabase> m_database;
    std::unique_ptr<Transport> m_transport;
    std::unique_ptr<FatalRecorder> m_fatal;

    mutable std::mutex m_mutex;
    std::unique_ptr<BreadcrumbRing> m_breadcrumbs;
    std::unique_ptr<Session> m_session;
    bool m_session_ended = false;
    bool m_closed = false;
    nlohmann::json m_images;
    std::string m_images_text;
    std::uint64_t m_images_generation = UINT64_MAX;
    // The crash snapshot's event without breadcrumbs (its timestamp is replaced by the crash's).
    std::string m_snapshot_event_text;
    std::minstd_rand m_sampler;
    // Rebuilds the crash snapshot off the caller's thread once the breadcrumbs grow large.
    std::thread m_snapshot_thread;
    std::condition_variable m_snapshot_wake;
    bool m_snapshot_stale = false;
    bool m_snapshot_stop = false;
};

}  // namespace crash
