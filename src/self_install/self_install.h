#pragma once
// The program's own update, from the owner's "Install" to a package that may run: downloaded with
// the applications' download code (https:// only, a private folder, progress, a cut-off download
// continued, a bounded size), then checked twice, and only then "ready". Every move follows
// transitions.h and is announced to the page as "self-update-state".
//
// The two checks, both over the whole file as it lies on disk:
// 1. minisign: the manifest's "signature" must be a good signature of the file by the key the
//    program carries (updater_pubkey), so that a changed server or mirror cannot hand out a
//    package of its own;
// 2. Authenticode, as for the applications' installers (apps_manager::start_installer): a valid,
//    trusted code-signing signature whose signer is named in updater_publishers, so that a stolen
//    minisign key alone is not enough either.
// On Linux the package is a .deb, which has no Authenticode signature; minisign is the only check
// there. dpkg does not check a package's own signatures by default, so nothing else stands in.
//
// Never worse off: a download that fails or is cancelled, and a package that a check refuses,
// change nothing of the installed program; a refused package is never started and stays where it
// was downloaded; a version that is not newer than the running one is not taken whatever the
// server says; a checked package is started at most once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "apps_manager/installer.h"
#include "contract/payload.h"
#include "platform/process.h"
#include "self_install/transitions.h"

namespace quorvel {
class AppHandle;
struct Config;
}  // namespace quorvel

namespace quorvel::self_install {

// The program's installer is some tens of MiB; a server that announces or sends more than this is
// refused before it fills the disk.
inline constexpr std::uint64_t package_max_bytes = 512ull * 1024 * 1024;

// The name the download's kept part is filed under, beside the applications' catalogue ids.
inline constexpr std::string_view download_id = "quorvel";

inline constexpr std::string_view state_event = "self-update-state";
inline constexpr std::string_view progress_event = "self-update-progress";

struct Settings {
    std::string current_version;
    std::string pubkey;                   // base64 of a minisign public key file
    std::vector<std::string> publishers;  // who may sign the program's installer
    bool authenticode = false;            // whether the package is a Windows program
    std::optional<std::filesystem::path> extra_ca_file;
    std::uint64_t max_bytes = package_max_bytes;
    std::chrono::seconds slow_time{30};  // a download slower than slow_rate this long fails
    long slow_rate = 1024;
};

// The settings of this build and configuration: Authenticode on Windows only.
Settings default_settings(const Config& config);

// The component as start-up registers it: the settings every update starts from.
struct Component {
    explicit Component(Settings settings) : settings(std::move(settings)) {}
    Settings settings;
};

// Registers the component with the default settings; a second call keeps the first.
void register_component(AppHandle& app);

// A release's package as the manifest names it.
struct Package {
    std::string version;
    std::string url;
    std::string signature;  // the manifest's "signature" field
};

// Downloads the package into a private folder of its own after checking that its version is
// newer than the running one; the file's path, or the error text.
std::expected<std::filesystem::path, std::string> download_package(const Package& package, const Settings& settings,
                                                                   std::stop_token stop,
                                                                   const apps_manager::ProgressFn& progress = {});

// Both checks; the error names the package and what did not hold.
std::expected<void, std::string> verify_package(const std::filesystem::path& file, const Package& package,
                                                const Settings& settings);

// What the page knows of the update.
struct Record {
    State state = State::Idle;
    std::optional<std::string> version;            // the release being fetched
    std::optional<std::filesystem::path> package;  // the checked package once ready
    std::optional<std::string> error;              // the step's text when failed or cancelled
    bool kept = false;                             // a cut-off download's part stays for the next attempt
    bool at_quit = false;                          // the owner chose to install it when quitting
};

// {"state", "version", "package", "command", "error", "kept", "atQuit"}, every key present; "command" is the
// Linux command that installs the ready package (null on Windows, where "Install now" starts it).
Payload to_json(const Record& record);

// Asks the manifest again, downloads the package of the newer release and checks it; returns once
// it is ready, or with the step's own error text.
std::expected<void, std::string> download(AppHandle& app);
// How the checked Windows installer is started: silently ("/S": NSIS replaces the program's
// files without asking) and, for "Install now", with "/UPDATE" (the installer starts the new
// version when it is done), through the platform's start. Tests start it under a recording wine.
using Launch = std::function<std::expected<std::shared_ptr<platform::StartedProgram>, std::string>(
    const std::filesystem::path& package)>;
std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_silently(
    const std::filesystem::path& package);

// The same installer for an owner who is quitting anyway: it replaces the program's files and
// starts nothing afterwards.
std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_silently_at_quit(
    const std::filesystem::path& package);

// "Install now" on Windows: checks the ready package both ways again while it is held open (so
// that what was checked is what starts), starts it once, and asks the program to quit so that
// the installer can replace it. On Linux nothing is started: installing a .deb needs the
// administrator, and the page shows the package's place and the command for it (linux_command).
std::expected<void, std::string> install_now(AppHandle& app, const Launch& launch = start_silently);

// "When I quit": the ready package is installed when the owner next quits the program (Windows;
// on Linux there is nothing the program may start). `on` false takes the choice back.
std::expected<void, std::string> set_install_at_quit(AppHandle& app, bool on);

// Called by every way the owner quits, before the program exits: when the owner chose "When I
// quit" and the package is still ready, it is checked again and started like "Install now", and
// the caller then exits. Nothing to do otherwise. The error (logged here as well) never stops
// the quit: the installed program is unchanged and the owner is asked again next time.
std::expected<void, std::string> install_at_quit(AppHandle& app, const Launch& launch = start_silently_at_quit);

// The command that installs the .deb on Linux, the path quoted for a POSIX shell.
std::string linux_command(const std::filesystem::path& package);

// Stops a running download; the operation then ends as cancelled.
std::expected<void, std::string> cancel(AppHandle& app);
// The update as it stands, for a page that loads late.
Record current(AppHandle& app);

}  // namespace quorvel::self_install
