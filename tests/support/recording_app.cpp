/*
 * Stands in for the application in tests: it records events, tray texts and notifications and
 * hands them back as copies. One mutex guards the three records, so they can be read while other
 * threads add to them. Events also go on to the bus, and the data folders lie below the folder
 * given to the constructor.
 */
#include "support/recording_app.h"

namespace quorvel::test {

RecordingApp::RecordingApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    auto config = load_config(default_config_json(), std::nullopt);
    if (config) config_ = *config;
    // These replace whatever the default config names, so code under test that connects stays on
    // the loopback interface.
    config_.distribution_base_url = "https://127.0.0.1:9";
    config_.probe_url = "https://127.0.0.1:9/cdn-cgi/trace";
    config_.updater_endpoint = "https://127.0.0.1:9/latest.json";
}

// The destructor body runs before any member is destroyed, so the mutex and the records still
// exist during the shutdown.
RecordingApp::~RecordingApp() { runtime_.shutdown(); }

void RecordingApp::emit(std::string_view event, const Payload& payload) {
    {
        // The lock ends before deliver(), so a listener called from there can emit or read the
        // records without locking mutex_ twice. The event is already recorded by then.
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(event), nlohmann::json(payload), payload.dump()});
    }
    bus_.deliver(event, payload);
}

std::vector<EmittedEvent> RecordingApp::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<nlohmann::json> RecordingApp::emitted(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> payloads;
    for (const EmittedEvent& e : emitted_)
        if (e.name == event) payloads.push_back(e.payload);
    return payloads;
}

std::vector<std::string> RecordingApp::emitted_text(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const EmittedEvent& e : emitted_)
        if (e.name == event) texts.push_back(e.text);
    return texts;
}

void RecordingApp::set_tray_texts(const TrayTexts& texts) {
    std::lock_guard lock(mutex_);
    tray_updates_.push_back(texts);
}

std::vector<TrayTexts> RecordingApp::tray_updates() const {
    std::lock_guard lock(mutex_);
    return tray_updates_;
}

void RecordingApp::notify(const Notification& notification) {
    std::lock_guard lock(mutex_);
    notifications_.push_back(notification);
}

std::vector<Notification> RecordingApp::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

Window* RecordingApp::window(std::string_view label) {
    return has_main_window && label == main_window_label ? &main_window : nullptr;
}

std::expected<std::filesystem::path, std::string> RecordingApp::app_data_dir() const {
    // A test sets dir_error to make the folder lookups fail; app_log_dir passes the same error on
    // through app_local_data_dir.
    if (!dir_error.empty()) return std::unexpected(dir_error);
    return data_dir_ / "roaming" / std::string(app_identifier);
}

std::expected<std::filesystem::path, std::string> RecordingApp::app_local_data_dir() const {
    if (!dir_error.empty()) return std::unexpected(dir_error);
    return data_dir_ / "local" / std::string(app_identifier);
}

std::expected<std::filesystem::path, std::string> RecordingApp::app_log_dir() const {
    auto local = app_local_data_dir();
    if (!local) return local;
    return *local / "logs";
}

}  // namespace quorvel::test
