#pragma once
// The one sanctioned stand-in for the shell: an AppHandle that records what the backend asks
// of it. Events go to the backend listeners as in the real shell and are kept for inspection.
#include <mutex>
#include <string>
#include <vector>

#include "contract/app_handle.h"
#include "contract/config.h"
#include "contract/runtime.h"

namespace quorvel::test {

class RecordingWindow final : public Window {
public:
    std::expected<void, std::string> show() override { return step("show"); }
    std::expected<void, std::string> hide() override { return step("hide"); }
    std::expected<void, std::string> unminimize() override { return step("unminimize"); }
    std::expected<void, std::string> set_focus() override { return step("set_focus"); }

    std::vector<std::string> calls;
    std::string failing_step;  // this step fails with the text "refused"

private:
    std::expected<void, std::string> step(const std::string& name) {
        calls.push_back(name);
        if (name == failing_step) return std::unexpected(std::string("refused"));
        return {};
    }
};

struct EmittedEvent {
    std::string name;
    nlohmann::json payload;  // for comparing values (its objects compare regardless of key order)
    std::string text;        // the payload as it would go to the page, keys in the order written
};

class RecordingApp final : public AppHandle {
public:
    explicit RecordingApp(std::filesystem::path data_dir);
    ~RecordingApp() override;

    void emit(std::string_view event, const Payload& payload) override;
    EventBus& events() override { return bus_; }
    StateRegistry& states() override { return states_; }
    Window* window(std::string_view label) override;
    void request_exit(int code) override { exit_codes.push_back(code); }
    void set_tray_texts(const TrayTexts& texts) override;
    void notify(const Notification& notification) override;
    Runtime& runtime() override { return runtime_; }
    const Config& config() const override { return config_; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;
    std::expected<std::filesystem::path, std::string> app_log_dir() const override;

    std::vector<EmittedEvent> emitted() const;
    // The events of that name, oldest first.
    std::vector<nlohmann::json> emitted(std::string_view event) const;
    // The same, as the text the page would receive.
    std::vector<std::string> emitted_text(std::string_view event) const;
    // What set_tray_texts was given, oldest first.
    std::vector<TrayTexts> tray_updates() const;
    // What notify was given, oldest first.
    std::vector<Notification> notifications() const;

    // The configuration starts as the delivered defaults with every server address pointing at a
    // closed local port, so that no test reaches a real server by accident; tests point it at
    // their own servers here.
    Config& mutable_config() { return config_; }

    RecordingWindow main_window;
    bool has_main_window = true;
    std::vector<int> exit_codes;
    std::string dir_error;  // when set, every folder lookup fails with it

private:
    std::filesystem::path data_dir_;
    Config config_;
    EventBus bus_;
    StateRegistry states_;
    Runtime runtime_{2};
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> emitted_;
    std::vector<Notification> notifications_;
    std::vector<TrayTexts> tray_updates_;
};

}  // namespace quorvel::test
