#pragma once
// Start with login, as the operating system keeps it.
//
// Windows: the string value <name> under HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run
// holding the command line, and on enabling the 12-byte REG_BINARY value <name> under
// ...\Explorer\StartupApproved\Run (02 and eleven zero bytes). Enabled when the Run value
// exists and the StartupApproved value is absent, shorter than 8 bytes or ends in 8 zero bytes
// (Task Manager writes 03 and a time stamp when the user disables the entry).
//
// Linux: the XDG autostart file $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when the
// variable is unset or relative). Enabled when the file exists and says neither Hidden=true nor
// X-GNOME-Autostart-enabled=false (how desktops record a user's "off").
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::platform {

class Autostart {
public:
    Autostart(std::string name, std::filesystem::path executable, std::vector<std::string> args = {})
        : name_(std::move(name)), executable_(std::move(executable)), args_(std::move(args)) {}

    std::expected<bool, std::string> is_enabled() const;
    std::expected<void, std::string> enable() const;
    // Removing an entry that is not there succeeds.
    std::expected<void, std::string> disable() const;

    const std::string& name() const { return name_; }
    const std::filesystem::path& executable() const { return executable_; }

#ifndef _WIN32
    // The autostart file this entry uses (Linux only).
    std::expected<std::filesystem::path, std::string> desktop_file() const;
    // The file's content for this entry.
    std::string desktop_entry() const;
#endif

private:
    std::string name_;
    std::filesystem::path executable_;
    std::vector<std::string> args_;
};

// The full path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace quorvel::platform
