/*
 * Builds error and crash reports, hands them to a transport, and keeps a prepared snapshot
 * published to the fatal recorder. init() resolves the options, starts the client and returns a
 * handle that shuts it down when closed or destroyed. Breadcrumbs, session and snapshot state
 * share m_mutex, and methods ending in _locked expect it to be held. New breadcrumbs and the first
 * session error refresh the snapshot, on the caller's thread or on a background one. Fatal reports
 * are also written to the database folder, and records claimed there at start-up are sent then.
 */
#include "crash/client.h"

#include "crash/breadcrumb_ring.h"
#include "crash/crash_database.h"
#include "crash/crash_record.h"
#include "crash/debug_log.h"
#include "crash/envelope.h"
#include "crash/event_factory.h"
#include "crash/fatal_recorder.h"
#include "crash/ids.h"
#include "core/json_text.h"
#include "crash/session.h"
#include "crash/stack_trace.h"
#include "crash/system_info.h"
#include "crash/transport.h"

namespace crash {
namespace {

nlohmann::json envelope_header(const std::string& event_id, Clock::time_point now) {
    nlohmann::json header = {{"sent_at", rfc3339(now)}, {"sdk", sdk_json()}};
    // Left out when the envelope carries no event, as with a session update or an error that
    // sampling dropped.
    if (!event_id.empty()) header["event_id"] = event_id;
    return header;
}

TransportSettings transport_settings(const ResolvedOptions& options, const Dsn& dsn) {
    TransportSettings settings;
    settings.url = dsn.envelope_url();
    settings.auth_header = dsn.auth_header_value();
    // The proxy follows the DSN's scheme: https takes https_proxy, anything else http_proxy.
    settings.proxy = dsn.scheme() == "https" ? options.https_proxy : options.http_proxy;
    settings.no_proxy = options.no_proxy;
    settings.queue_capacity = options.queue_capacity;
    settings.debug = options.debug;
    return settings;
}

}  // namespace

// ---- ClientHandle ------------------------------------------------------------------------------

ClientHandle::ClientHandle(std::unique_ptr<Client> client) noexcept : m_client(std::move(client)) {}

ClientHandle::ClientHandle(ClientHandle&& other) noexcept = default;

// The client held so far is closed before the new one is taken. Without the self check, assigning
// a handle to itself would destroy its own client.
ClientHandle& ClientHandle::operator=(ClientHandle&& other) noexcept {
    if (this != &other) {
        close();
        m_client = std::move(other.m_client);
    }
    return *this;
}

ClientHandle::~ClientHandle() { close(); }

// Does nothing on an empty or moved-from handle. The reset runs the client's destructor, whose own
// close() then returns at once because m_closed is set.
void ClientHandle::close() {
    if (!m_client) return;
    m_client->close();
    m_client.reset();
}

void ClientHandle::detach() noexcept {
    // Deliberately never freed: the sender thread and the fatal handlers use it until the end.
    static_cast<void>(m_client.release());
}

// The handle is built after start(), so the caller gets a client whose transport and session id
// already exist.
Result<ClientHandle> init(const ClientOptions& options) {
    ResolvedOptions resolved = resolve_options(options);
    auto dsn = Dsn::parse(resolved.dsn);
    if (!dsn) return Error{"invalid value for DSN"};
    auto client = std::make_unique<Client>(Client::Key{}, std::move(resolved), std::move(*dsn));
    client->start();
    return ClientHandle(std::move(client));
}

// ---- Client ------------------------------------------------------------------------------------

namespace {
// Up to this much breadcrumb text the crash snapshot is rebuilt on the caller's thread.
constexpr std::size_t kInlineSnapshotBytes = 64 * 1024;
}  // namespace

// The initialisers read m_options, not the moved-from parameter, and so rely on m_options being
// declared before the members that use it.
Client::Client(Key, ResolvedOptions options, Dsn dsn)
    : m_options(std::move(options)),
      m_dsn(std::move(dsn)),
      m_events(std::make_unique<EventFactory>(m_options.release, m_options.environment)),
      m_breadcrumbs(std::make_unique<BreadcrumbRing>(m_options.max_breadcrumbs)),
      m_session(std::make_unique<Session>()),
      m_sampler(std::random_device{}()) {}

Client::~Client() {
    close();
    // A transport stopped by the process-exit hook has a thread that must never be joined or have
    // its state destroyed under it; the process is ending anyway.
    if (m_transport && m_transport->stopped_for_exit()) static_cast<void>(m_transport.release());
}

bool Client::sessions_enabled() const noexcept {
    return m_options.auto_session_tracking && m_options.session_mode == SessionMode::Application;
}

void Client::start() {
    m_transport = std::make_unique<Transport>(transport_settings(m_options, m_dsn));

    // If the folder cannot be prepared, m_database stays null, which also turns off the fatal
    // recorder and the sending of earlier records below. Events still go out.
    if (m_options.database_path) {
        auto database = std::make_unique<CrashDatabase>(*m_options.database_path);
        if (database->prepare())
            m_database = std::move(database);
        else
            debug_log(m_options.debug, "crash database folder unavailable; fatal crashes will not be kept");
    }

    const auto now = Clock::now();
    const std::lock_guard lock(m_mutex);
    m_session->sid = new_uuid();
    m_session->started = now;
    m_session->release = m_options.release;
    m_session->environment = m_options.environment;

    if (m_database && m_options.capture_fatal_errors) {
        const std::string event_id = new_event_id();
        m_fatal = std::make_unique<FatalRecorder>(m_database->record_path(event_id).string(), event_id);
        // The snapshot is published before the handlers are installed, so there is one from the
        // first moment they can run. The thread comes last and blocks on m_mutex until start()
        // returns.
        refresh_snapshot_locked();
        m_fatal->install();
        m_snapshot_thread = std::thread([this] { run_snapshot_thread(); });
    }
    if (sessions_enabled()) m_transport->send(session_envelope_locked(now));
    if (m_database) send_pending_records();
}

// Runs under the lock start() holds. A record that does not parse, or throws a JSON error on the
// way to an envelope, leaves body empty and is removed, so it is not tried again at each start.
void Client::send_pending_records() {
    const auto now = Clock::now();
    for (auto& claimed : m_database->claim_pending()) {
        std::string body;
        try {
            if (const auto record = parse_crash_record(claimed.contents)) body = crash_envelope(*record, now);
        } catch (const nlohmann::json::exception&) {
            body.clear();
        }
        if (body.empty()) {
            debug_log(m_options.debug, "unreadable crash record discarded");
            m_database->remove(claimed.path);
            continue;
        }
        // The callback owns copies of the database object and the path, so it does not touch the
        // client. A delivered or rejected record is finished with; any other outcome gives up the
        // claim and keeps the report.
        m_transport->send(std::move(body), [database = *m_database, path = claimed.path](Delivery outcome) {
            if (outcome == Delivery::Delivered || outcome == Delivery::Rejected)
                database.remove(path);
            else
                database.release(path);
        });
    }
}

void Client::run_snapshot_thread() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The wait gives up m_mutex and holds it again on return, as the refresh needs. Stop is
        // tested first, so a rebuild still pending at close is dropped.
        m_snapshot_wake.wait(lock, [this] { return m_snapshot_stale || m_snapshot_stop; });
        if (m_snapshot_stop) return;
        // Cleared under the same lock as the rebuild, so one rebuild covers several breadcrumbs
        // added before the thread got to run.
        m_snapshot_stale = false;
        refresh_snapshot_locked();
    }
}

// The snapshot thread is stopped first because it publishes through m_fatal. The lock is released
// before join(), since the thread needs it to wake and see the stop flag.
void Client::close() {
    if (m_closed) return;
    if (m_snapshot_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_snapshot_stop = true;
        }
        m_snapshot_wake.notify_one();
        m_snapshot_thread.join();
    }
    if (m_fatal) m_fatal->uninstall();
    {
        // Closing and the session's last update happen under one lock, so send_error_event()
        // either sends before that update or is refused. A session already ended as crashed gets
        // no second ending.
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        if (sessions_enabled() && !m_session_ended) {
            m_session->status = SessionStatus::Exited;
            m_session_ended = true;
            m_transport->send(session_envelope_locked(Clock::now()));
        }
    }
    // Called without m_mutex, so a wait of up to shutdown_timeout does not hold up threads that
    // need the lock.
    if (!m_transport->shutdown(m_options.shutdown_timeout))
        debug_log(m_options.debug, "closed with reports undelivered");
}

// Clears init once it has been written, so later updates of the same session go without it.
std::string Client::session_envelope_locked(Clock::time_point now) {
    Envelope envelope(envelope_header({}, now));
    envelope.add_json_item("session", m_session->to_json(now));
    m_session->init = false;
    return envelope.serialize();
}

std::string Client::session_id() const {
    const std::lock_guard lock(m_mutex);
    return sessions_enabled() ? m_session->sid : std::string();
}

// Rebuilds the module list and its text when the generation has moved. The generation is read
// before the list, so a change between the two leaves the older number stored and the next call
// rebuilds.
const std::string& Client::images_text_locked() {
    const std::uint64_t generation = module_generation();
    if (generation != m_images_generation || m_images_text.empty()) {
        m_images = debug_images();
        m_images_text = vessa::to_json_text(m_images);
        m_images_generation = generation;
    }
    return m_images_text;
}

void Client::attach_scope_locked(nlohmann::json& event) {
    if (m_breadcrumbs->size() > 0) event["breadcrumbs"] = {{"values", m_breadcrumbs->values()}};
    // Called for its side effect of bringing m_images up to date; the text is not used here.
    images_text_locked();
    if (!m_images.empty()) event["debug_meta"] = {{"images", m_images}};
}

// The event is made and serialised once, since its id is fixed by the recorder. Breadcrumbs are
// spliced in as ready text, so a refresh does not serialise them again.
void Client::refresh_snapshot_locked() {
    if (!m_fatal) return;
    const auto now = Clock::now();
    if (m_snapshot_event_text.empty())
        m_snapshot_event_text = vessa::to_json_text(m_events->make_event(Level::Fatal, m_fatal->event_id(), now));
    std::string event_text = m_snapshot_event_text;
    if (m_breadcrumbs->size() > 0) {
        // {"a":1} becomes {"a":1,"breadcrumbs":{"values":[...]}}, where the final two braces close
        // the breadcrumbs and the event. The event must have at least one key, or the leading
        // comma would break the JSON.
        event_text.pop_back();  // the event object's closing brace
        event_text += R"(,"breadcrumbs":{"values":)";
        event_text += m_breadcrumbs->values_text();
        event_text += "}}";
    }
    const nlohmann::json session = sessions_enabled() ? m_session->to_json(now) : nlohmann::json();
    m_fatal->publish(crash_record_header(event_text, images_text_locked(), session));
}

// Returns "" when closed or sampled out, even if a session update was sent. The event must already
// hold its event_id.
std::string Client::send_error_event(nlohmann::json event, bool counts_as_error) {
    const std::string event_id = event["event_id"].get<std::string>();
    const auto now = Clock::now();
    const std::lock_guard lock(m_mutex);
    if (m_closed) return {};

    // The session counts every error, whether or not sampling lets the event through.
    bool session_changed = false;
    if (counts_as_error && sessions_enabled() && !m_session_ended) {
        // True for the first error alone. Later ones just raise the count, which goes out with the
        // update that ends the session.
        session_changed = m_session->errors == 0;
        ++m_session->errors;
    }
    // The draw lies in [0, 1), so a rate of 0.25 lets through about one event in four and 0 lets
    // through none. A rate of 1 or more skips the draw.
    const bool sampled_in = m_options.sample_rate >= 1.0 ||
                            std::uniform_real_distribution<double>(0.0, 1.0)(m_sampler) < m_options.sample_rate;

    Envelope envelope(envelope_header(sampled_in ? event_id : std::string(), now));
    if (sampled_in) {
        attach_scope_locked(event);
        envelope.add_json_item("event", event);
    }
    if (session_changed) {
        // The first error turns the session "errored" on the service's side.
        envelope.add_json_item("session", m_session->to_json(now));
        m_session->init = false;
        // Comes after init is cleared, so the snapshot's session matches what has just been
        // reported.
        refresh_snapshot_locked();
    }
    // The envelope is empty when the event was sampled out and the session did not change; nothing
    // is sent then.
    if (!envelope.empty()) m_transport->send(envelope.serialize());
    return sampled_in ? event_id : std::string();
}

std::string Client::capture_message(Level level, std::string_view text) {
    nlohmann::json event = m_events->make_event(level, new_event_id(), Clock::now());
    event["message"] = {{"formatted", text}};
    return send_error_event(std::move(event), level == Level::Error || level == Level::Fatal);
}

std::string Client::capture_exception(std::string_view type, std::string_view value) {
    nlohmann::json event = m_events->make_event(Level::Error, new_event_id(), Clock::now());
    const nlohmann::json mechanism = {{"type", "generic"}, {"handled", true}};
    event["exception"] = EventFactory::exception(type, value, mechanism, stack_frames(capture_stack(1), true));
    return send_error_event(std::move(event), true);
}

// Sampling does not apply here. The record text is put together under the lock, while writing the
// file and sending happen after it is released.
std::string Client::capture_fatal(std::string_view message) {
    const auto now = Clock::now();
    std::string event_id = new_event_id();
    nlohmann::json event = m_events->make_event(Level::Fatal, event_id, now);
    const nlohmann::json mechanism = {{"type", "fatal"}, {"handled", false}};
    event["exception"] = EventFactory::exception("fatal", message, mechanism, stack_frames(capture_stack(1), true));

    // One fatal record per process: a signal that follows (abort() after this, say) must not write
    // a second one.
    if (m_fatal && m_fatal->claim()) m_fatal->finish();

    std::string record_text;
    CrashRecord record;
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) return {};
        if (m_breadcrumbs->size() > 0) event["breadcrumbs"] = {{"values", m_breadcrumbs->values()}};
        // Marking the session ended keeps close() from reporting it as exited afterwards, and a
        // second fatal report from counting it again.
        if (sessions_enabled() && !m_session_ended) {
            ++m_session->errors;
            m_session->status = SessionStatus::Crashed;
            m_session_ended = true;
            record.session = m_session->to_json(now);
            m_session->init = false;
        }
        record.event = event;
        record.detail = {{"kind", "fatal"}, {"timestamp_ms", to_unix_ms(now)}};
        record_text = crash_record_header(vessa::to_json_text(record.event), images_text_locked(), record.session) +
                      crash_record_detail(record.detail);
        // Must follow the images_text_locked() call above, which refreshes m_images. The modules
        // travel in the record instead of the event's debug_meta.
        record.images = m_images;
    }

    std::string body = crash_envelope(record, now);
    // The file is written before the report is queued. With no database, or if the write fails,
    // the report goes out from memory alone and needs no callback.
    if (m_database) {
        const auto path = m_database->claimed_path(event_id);
        if (CrashDatabase::write_file(path, record_text)) {
            m_transport->send(std::move(body), [database = *m_database, path](Delivery outcome) {
                // Otherwise the record stays, claimed by this process; the next start takes it over.
                if (outcome == Delivery::Delivered || outcome == Delivery::Rejected) database.remove(path);
            });
            return event_id;
        }
    }
    m_transport->send(std::move(body));
    return event_id;
}

void Client::add_breadcrumb(nlohmann::json breadcrumb) {
    // A plain "hi" becomes {"message":"hi"}. Null, numbers, booleans and arrays are dropped by the
    // next check.
    if (breadcrumb.is_string()) breadcrumb = {{"message", breadcrumb}};
    if (!breadcrumb.is_object()) return;
    if (!breadcrumb.contains("timestamp")) breadcrumb["timestamp"] = rfc3339(Clock::now());
    const std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_breadcrumbs->push(std::move(breadcrumb));
    if (!m_fatal) return;
    // A small ring is copied into the snapshot at once, so even a crash right after this call finds
    // the breadcrumb. A large one is left to the snapshot thread: breadcrumbs come from the pages
    // through the main thread, which must not copy megabytes for each of them.
    if (m_breadcrumbs->text_bytes() <= kInlineSnapshotBytes && !m_snapshot_stale) {
        refresh_snapshot_locked();
    } else {
        // Also reached when a rebuild is already pending: it will read the ring under the lock and
        // so include this breadcrumb.
        m_snapshot_stale = true;
        m_snapshot_wake.notify_one();
    }
}

bool Client::send_envelope_raw(std::string bytes) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) return false;
    }
    return m_transport->send(std::move(bytes));
}

// Does not take m_mutex, so other threads can go on recording during the wait.
bool Client::flush(std::chrono::milliseconds timeout) { return m_transport->flush(timeout); }

}  // namespace crash
