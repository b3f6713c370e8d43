/*
 * Takes the program's own update from the server's manifest to a started installer. download()
 * asks for the release offered now, fetches its package, checks it and leaves it ready;
 * install_now() or install_at_quit() later checks the same package again and launches it. The
 * record, the package that passed and the stop source of the download sit in one Operation behind
 * one mutex, and each change of state is sent to the page as an event. A step out of turn is
 * refused with a text for the user. Failures after a step has begun go through fail(), which
 * records, logs and returns them.
 */
#include "self_install/self_install.h"

#include <functional>
#include <memory>
#include <mutex>

#include "app_log/app_log.h"
#include "apps_manager/apps_manager.h"
#include "apps_manager/installer.h"
#include "contract/app_handle.h"
#include "contract/config.h"
#include "contract/runtime.h"
#include "crypto/minisign.h"
#include "platform/private_folder.h"
#include "platform/signature.h"
#include "platform/utf8_path.h"
#include "self_updater/self_updater.h"
#include "util/semver.h"

namespace quorvel::self_install {
namespace {

// A constant tested in ordinary code, so that the branches for both kinds of system are compiled
// on each of them.
constexpr bool windows_build =
#if defined(_WIN32)
    true;
#else
    false;
#endif

// There is no default case, so a compiler can warn when a new Refusal has no text. OutOfOrder
// leaves the switch for the general sentence below it.
std::string refusal_text(Refusal refusal) {
    switch (refusal) {
        case Refusal::Busy: return "Quorvel is already being updated. Wait until it has finished.";
        case Refusal::AlreadyReady: return "The new version of Quorvel is already downloaded and checked.";
        case Refusal::AlreadyStarted: return "The new version of Quorvel is already being installed.";
        case Refusal::NotReady: return "There is no checked new version of Quorvel to install.";
        case Refusal::NothingToCancel: return "Quorvel is not being downloaded: there is nothing to cancel.";
        case Refusal::CannotCancelNow: return "The update of Quorvel can no longer be cancelled: it is being checked.";
        case Refusal::OutOfOrder: break;
    }
    return "The update of Quorvel cannot take that step now.";
}

// The offered version can be text from the server, so it is clipped before it goes into a message.
// A typical result: "The update to 1.2.0 was not taken: it is not newer than the running version
// (running 1.3.0)".
std::string not_taken(const std::string& version, const std::string& current, const std::string& why) {
    return "The update to " + app_log::clip(version) + " was not taken: " + why + " (running " + current + ")";
}

// A version the server offers is taken only when it is newer than the one running: an older
// package, however well signed, would bring back what a later release fixed.
std::expected<void, std::string> newer_than_running(const std::string& version, const std::string& current) {
    auto offered = semver::parse(version);
    if (!offered) return std::unexpected(not_taken(version, current, "it is not a version number"));
    // A running version that does not parse blocks updating altogether, since nothing could then
    // be shown to be newer.
    auto running = semver::parse(current);
    if (!running) return std::unexpected(not_taken(version, current, "the running version is not a version number"));
    // Equal is refused as well: 1.4.0 offered to a running 1.4.0 is turned down. By semver
    // precedence a pre-release ranks below its release, so 1.4.0-rc.1 does not replace 1.4.0
    // either.
    if (semver::compare_precedence(*offered, *running) != std::strong_ordering::greater)
        return std::unexpected(not_taken(version, current, "it is not newer than the running version"));
    return {};
}

http::Options download_options(const Settings& settings, std::stop_token stop) {
    http::Options options;
    options.extra_ca_file = settings.extra_ca_file;
    options.slow_rate = settings.slow_rate;
    options.slow_time = settings.slow_time;
    options.cancel = std::move(stop);
    // The limit is copied into the lambda, so the message can still be made when the settings
    // passed in are gone.
    options.body_limit = http::BodyLimit{settings.max_bytes, [max = settings.max_bytes](std::uint64_t size) {
                                             return "The update package is too large: " + std::to_string(size) +
                                                    " bytes, at most " + std::to_string(max) + " are accepted";
                                         }};
    return options;
}

// The error texts are the ends of sentences: verify_package() puts the name of the package and
// "was not started" before them. An unusable key is worded as the program's own trouble, an
// unusable signature as the package's.
std::expected<void, std::string> check_minisign(const std::filesystem::path& file, const Package& package,
                                                const Settings& settings) {
    auto key = minisign::parse_public_key_base64(settings.pubkey);
    if (!key) return std::unexpected("the program's update key is unusable (" + key.error().text() + ")");
    auto signature = minisign::parse_signature_field(package.signature);
    if (!signature) return std::unexpected("its signature is unusable (" + signature.error().text() + ")");
    auto verified = minisign::verify_file(file, *key, *signature);
    if (!verified) return std::unexpected("its signature does not hold (" + verified.error().text() + ")");
    return {};
}

std::expected<void, std::string> check_authenticode(const std::filesystem::path& file, const Settings& settings) {
    auto signer = platform::verify_authenticode(file, settings.extra_ca_file);
    if (!signer) return std::unexpected("its code signature could not be verified (" + signer.error() + ")");
    // Unlike the applications' installers, the program's own needs a named publisher: an empty
    // list would let any trusted code signer replace the program.
    if (settings.publishers.empty() || !apps_manager::publisher_allowed(*signer, settings.publishers))
        return std::unexpected("it is signed by \"" + signer->common_name + "\" (SHA-256 " + signer->sha256 +
                               "), who is not in updater_publishers");
    return {};
}

// The update of this process: one record, moved under one lock so the page hears the moves in
// their order.
class Operation {
public:
    // The check, the change and the announcement happen under one lock, so no other move can come
    // between them. On a refusal the change is not run and nothing is sent. The change runs before
    // the new state is set, so it may replace the whole record, and the page gets the new fields
    // and the new state in one event. It must not call back into Operation: the mutex is not
    // recursive.
    std::expected<Record, Refusal> apply(AppHandle& app, Event event, const std::function<void(Record&)>& change = {}) {
        std::lock_guard lock(mutex_);
        const State current = record_.state;
        auto moved = next(current, event);
        if (!moved) return std::unexpected(moved.error());
        if (change) change(record_);
        record_.state = *moved;
        // Asking a download to stop is no move yet: the page hears "cancelled" once it has stopped.
        if (*moved != current || event != Event::Cancel) app.emit(state_event, to_json(record_));
        return record_;
    }
    // A value learnt along the way, without a move (the release's version once the manifest names it).
    void note(AppHandle& app, const std::function<void(Record&)>& change) {
        std::lock_guard lock(mutex_);
        change(record_);
        app.emit(state_event, to_json(record_));
    }
    // The same, only while the update is in the given state; whether it was.
    bool note_in(AppHandle& app, State state, const std::function<void(Record&)>& change) {
        // Testing the state and changing the record under the same lock keeps a move from slipping
        // in between, which separate calls of read() and note() would allow.
        std::lock_guard lock(mutex_);
        if (record_.state != state) return false;
        change(record_);
        app.emit(state_event, to_json(record_));
        return true;
    }
    Record read() {
        std::lock_guard lock(mutex_);
        return record_;
    }
    // What the checks passed, kept for the check again at the start.
    void set_checked(std::optional<Package> package) {
        std::lock_guard lock(mutex_);
        checked_ = std::move(package);
    }
    std::optional<Package> checked() {
        std::lock_guard lock(mutex_);
        return checked_;
    }
    void set_stop(std::shared_ptr<std::stop_source> stop) {
        std::lock_guard lock(mutex_);
        stop_ = std::move(stop);
    }
    void request_stop() {
        std::lock_guard lock(mutex_);
        // Stop callbacks run inside this call, on this thread and with the mutex held, so none of
        // them may call into Operation. With no stop source set, nothing happens.
        if (stop_) stop_->request_stop();
    }

private:
    std::mutex mutex_;
    Record record_;
    std::optional<Package> checked_;
    // Shared with the download() that made it, so either side can let go first. It is cleared once
    // a package has come down, and the next download puts its own in place.
    std::shared_ptr<std::stop_source> stop_;
};

// Callers come through here for the record, so it needs no registering beforehand. This relies on
// manage() leaving an Operation that is already there in place.
Operation& operation_of(AppHandle& app) {
    app.states().manage<Operation>();
    return app.state<Operation>();
}

// Ends a running update and hands the same error back, so callers can return its result directly.
// A stop the owner or a quit asked for is recorded as Stopped and logged as information; the rest
// is a failure and logged as a warning. The error is returned even if the move itself is refused.
std::expected<void, std::string> fail(AppHandle& app, bool stopped, const std::string& error, bool kept = false) {
    (void)operation_of(app).apply(app, stopped ? Event::Stopped : Event::Fail, [&](Record& r) {
        r.error = error;
        r.kept = kept;
    });
    app_log::write(stopped ? LogLevel::Info : LogLevel::Warn,
                   std::string("Self-update: ") + (stopped ? "cancelled" : "failed") +
                       "; the installed program is unchanged: " + app_log::clip(error, 4 * app_log::value_max_bytes));
    return std::unexpected(error);
}

}  // namespace

// Size and slow-transfer limits are not set here and keep the values Settings starts with. The
// authenticode flag does two jobs: it asks for the code signature check, and without it this
// program does not start a package itself.
Settings default_settings(const Config& config) {
    Settings s;
    s.current_version = QUORVEL_VERSION;
    s.pubkey = config.updater_pubkey;
    s.publishers = config.updater_publishers;
    s.authenticode = windows_build;
    s.extra_ca_file = config.tls_extra_ca_file;
    return s;
}

// Must have run before download() or a start, which refuse without the component. cancel() and
// current() need only the Operation.
void register_component(AppHandle& app) { app.states().manage<Component>(default_settings(app.config())); }

std::expected<std::filesystem::path, std::string> download_package(const Package& package, const Settings& settings,
                                                                   std::stop_token stop,
                                                                   const apps_manager::ProgressFn& progress) {
    // Asked before the transfer, so a version that would be refused anyway costs no download.
    if (auto newer = newer_than_running(package.version, settings.current_version); !newer)
        return std::unexpected(newer.error());
    const std::string name = apps_manager::installer_file_name(package.url, download_id, "-update");
    return apps_manager::download_installer(package.url, download_id, name, std::string(download_id) + "-update",
                                            download_options(settings, std::move(stop)), progress);
}

// Runs twice for each installed package: after the download, and again just before the start. The
// version comes first as it needs no look at the file, then the minisign signature, then the code
// signature where settings ask for it. All that are asked for must pass; one does not make up for
// another.
std::expected<void, std::string> verify_package(const std::filesystem::path& file, const Package& package,
                                                const Settings& settings) {
    const std::string refused = "The update package " + path_to_utf8(file) + " was not started: ";
    // The version is asked again here, so that no path to "ready" skips it.
    if (auto newer = newer_than_running(package.version, settings.current_version); !newer)
        return std::unexpected(refused + newer.error());
    if (auto signed_by_maker = check_minisign(file, package, settings); !signed_by_maker)
        return std::unexpected(refused + signed_by_maker.error());
    if (!settings.authenticode) return {};
    if (auto code_signed = check_authenticode(file, settings); !code_signed)
        return std::unexpected(refused + code_signed.error());
    return {};
}

Payload to_json(const Record& r) {
    std::optional<std::string> package, command;
    if (r.package) package = path_to_utf8(*r.package);
    // Only builds for other systems than Windows offer a command, since there the user installs
    // the package by hand. It appears together with the package path, which is set when the checks
    // have passed.
    if (r.package && !windows_build) command = linux_command(*r.package);
    return {
        {"state", state_name(r.state)}, {"version", or_null(r.version)}, {"package", or_null(package)},
        {"command", or_null(command)},  {"error", or_null(r.error)},     {"kept", r.kept},
        {"atQuit", r.at_quit},
    };
}

// Works through to the end on the calling thread and returns when the package is ready or the
// update has failed, so cancel() has to come from another thread.
std::expected<void, std::string> download(AppHandle& app) {
    auto* component = app.states().try_get<Component>();
    if (!component) return std::unexpected(std::string("the self-install component is not registered"));
    const Settings settings = component->settings;
    Operation& op = operation_of(app);
    auto own_stop = std::make_shared<std::stop_source>();
    // Starts from an empty record, which drops the last error, the last package and an earlier
    // choice to install at quit. It happens only if the move is allowed, so a refused call leaves
    // a running update's record alone.
    auto began = op.apply(app, Event::Download, [&](Record& r) { r = Record{}; });
    if (!began) return std::unexpected(refusal_text(began.error()));
    // Set only after the move was accepted. Any earlier, a refused second call would replace the
    // stop source of the running download, and cancel() would then stop nothing.
    op.set_stop(own_stop);
    // Stopped by the owner's cancel or by the program quitting, whichever comes first.
    const std::stop_callback quitting(app.runtime().stop_token(), [own_stop] { own_stop->request_stop(); });

    // The manifest is read again: the package must be the one the server names now, with its
    // signature, not what a find hours ago remembered.
    auto updater = self_updater::updater(app);
    if (!updater) return fail(app, false, updater.error());
    auto release = updater->check(own_stop->get_token());
    // A check cut short by a stop comes back as an error too; the stop source tells a cancel from
    // a real failure.
    if (!release) return fail(app, own_stop->stop_requested(), release.error());
    // The check itself worked, but the optional is empty: there is no release to take.
    if (!*release)
        return fail(app, false,
                    not_taken("a newer version", settings.current_version, "the server offers none any more"));
    const Package package{(*release)->version, (*release)->download_url, (*release)->signature};
    op.note(app, [&](Record& r) { r.version = package.version; });

    // Holds what the last progress report said, for the record if the download fails. The callback
    // refers to this local, so it must not be used after download() returns.
    bool kept = false;
    auto progress = [&app, &kept](const apps_manager::DownloadProgress& p) {
        kept = p.kept;
        app.emit(progress_event, apps_manager::to_json(download_id, p));
    };
    auto path = download_package(package, settings, own_stop->get_token(), progress);
    // A download that completed just as it was cancelled goes no further: the owner was told so.
    if (!path || own_stop->stop_requested()) {
        const bool stopped = own_stop->stop_requested();
        return fail(app, stopped, path ? std::string("request cancelled") : path.error(), kept);
    }
    // From here on a cancel has no download to stop, so what goes wrong in the checks is always
    // recorded as a failure.
    op.set_stop(nullptr);
    (void)op.apply(app, Event::Downloaded);
    if (auto verified = verify_package(*path, package, settings); !verified) return fail(app, false, verified.error());
    // Stored before the move to ready: from that moment another thread may start the package, and
    // start_checked() takes the stored value without testing it.
    op.set_checked(package);
    (void)op.apply(app, Event::Verified, [&](Record& r) { r.package = *path; });
    app_log::write(LogLevel::Info, "Self-update: " + app_log::clip(package.version) +
                                       " downloaded and checked: " + path_to_utf8(*path));
    return {};
}

std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_silently(
    const std::filesystem::path& package) {
    return platform::start_windows_program(package, {"/S", "/UPDATE"});
}

// Passes the silent switch without /UPDATE, the only difference from start_silently() that the
// installer sees.
std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_silently_at_quit(
    const std::filesystem::path& package) {
    return platform::start_windows_program(package, {"/S"});
}

namespace {

// Starts the ready package after checking it again while it is held; the moves to "starting" and
// "started" (or "failed") are announced. What happens to the program afterwards is the caller's.
std::expected<void, std::string> start_checked(AppHandle& app, const Launch& launch) {
    auto* component = app.states().try_get<Component>();
    if (!component) return std::unexpected(std::string("the self-install component is not registered"));
    const Settings settings = component->settings;
    // Refused before any move, so the record stays ready and the page can go on showing the
    // command.
    if (!settings.authenticode)
        return std::unexpected(std::string("A .deb package is installed by the administrator with its command."));
    Operation& op = operation_of(app);
    // This move also settles a race: when install_now() and install_at_quit() come together, one
    // of them gets the move and the other a refusal.
    auto moved = op.apply(app, Event::Start);
    if (!moved) return std::unexpected(refusal_text(moved.error()));
    // Path and package are used without a test because download() fills both no later than the
    // move to ready. This holds as long as Start is accepted from that state alone.
    const std::filesystem::path file = *moved->package;
    const Package package = *op.checked();
    const std::string refused = "The update package " + path_to_utf8(file) + " was not started: ";
    // Held from the check until the process exists: on Windows nobody can change the file in
    // between, so the program that starts is the one whose signatures were checked.
    auto held = platform::HeldFile::open(file);
    if (!held) return fail(app, false, refused + "it cannot be opened (" + held.error() + ")");
    // verify_package() has already put the "was not started" opening into its error, so it is not
    // added again as in the other two failures.
    if (auto checked = verify_package(file, package, settings); !checked) return fail(app, false, checked.error());
    auto started = launch(file);
    if (!started) return fail(app, false, refused + started.error());
    (*started)->detach();
    (void)op.apply(app, Event::Launched);
    app_log::write(LogLevel::Info, "Self-update: the installer of " + app_log::clip(package.version) + " started");
    return {};
}

}  // namespace

// The exit is asked for only once the installer is running. If the start fails, the program stays
// open and the caller gets the reason.
std::expected<void, std::string> install_now(AppHandle& app, const Launch& launch) {
    if (auto started = start_checked(app, launch); !started) return started;
    app_log::write(LogLevel::Info, "Self-update: the program quits for the installer");
    app.request_exit(0);
    return {};
}

std::expected<void, std::string> set_install_at_quit(AppHandle& app, bool on) {
    auto* component = app.states().try_get<Component>();
    if (!component) return std::unexpected(std::string("the self-install component is not registered"));
    if (!component->settings.authenticode)
        return std::unexpected(std::string("A .deb package is installed by the administrator with its command."));
    // The choice can be changed only while a checked package waits. Once the start has begun,
    // switching it off comes too late and is answered with NotReady.
    if (!operation_of(app).note_in(app, State::Ready, [on](Record& r) { r.at_quit = on; }))
        return std::unexpected(refusal_text(Refusal::NotReady));
    return {};
}

std::expected<void, std::string> install_at_quit(AppHandle& app, const Launch& launch) {
    const Record record = operation_of(app).read();
    // Having nothing planned is a success. The copy read here may be out of date by the next line,
    // but the Start move in start_checked() decides again under the lock.
    if (!record.at_quit || record.state != State::Ready) return {};
    auto started = start_checked(app, launch);
    // Written here because refusals that come before the start move leave no line in the log
    // themselves.
    if (!started)
        app_log::write(LogLevel::Warn, "Self-update at quit: not installed; the installed program is unchanged: " +
                                           app_log::clip(started.error(), 4 * app_log::value_max_bytes));
    return started;
}

std::string linux_command(const std::filesystem::path& package) {
    std::string quoted = "'";
    // Inside single quotes the shell expands nothing, but a quote in the path would end them. Each
    // one is written as close, escaped quote, reopen: /tmp/it's.deb becomes '/tmp/it'\''s.deb'.
    for (char c : path_to_utf8(package)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "sudo apt install " + quoted + "'";
}

// Returns once the stop has been asked for, not once the download has ended. The "cancelled"
// record comes later, from download() on its own thread.
std::expected<void, std::string> cancel(AppHandle& app) {
    Operation& op = operation_of(app);
    auto moved = op.apply(app, Event::Cancel);
    if (!moved) return std::unexpected(refusal_text(moved.error()));
    // Comes after the move, so that a cancel which is refused stops nothing.
    op.request_stop();
    return {};
}

Record current(AppHandle& app) { return operation_of(app).read(); }

}  // namespace quorvel::self_install
