// Starting a downloaded installer, apart from the download so that it builds without the HTTP
// client (the Windows check links it with the platform layer alone).
#include "apps_manager/installer.h"
#include "platform/process.h"
#include "platform/signature.h"

namespace quorvel::apps_manager {

std::expected<void, std::string> start_installer(const std::filesystem::path& path,
                                                 const std::optional<std::filesystem::path>& extra_ca_file) {
    if (auto verified = platform::verify_authenticode(path, extra_ca_file); !verified)
        return std::unexpected("The installer " + path.string() + " was not started: its signature could not be verified (" +
                               verified.error() + ")");
    return platform::start_windows_program(path);
}

}  // namespace quorvel::apps_manager
