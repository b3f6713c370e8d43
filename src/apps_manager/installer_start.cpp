// Starting a downloaded installer, apart from the download so that it builds without the HTTP
// client (the Windows check links it with the platform layer alone).
#include <algorithm>
#include <cctype>

#include "apps_manager/installer.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "platform/utf8_path.h"

namespace quorvel::apps_manager {
namespace {

// A thumbprint may be written with colons or spaces and in either case, as certificate viewers
// show it.
std::string plain_thumbprint(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out.size() == 64 ? out : std::string();
}

}  // namespace

bool publisher_allowed(const platform::Signer& signer, const std::vector<std::string>& publishers) {
    if (publishers.empty()) return true;
    return std::any_of(publishers.begin(), publishers.end(), [&](const std::string& entry) {
        const std::string thumb = plain_thumbprint(entry);
        return (!thumb.empty() && thumb == signer.sha256) ||
               (!signer.common_name.empty() && entry == signer.common_name);
    });
}

std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_installer(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& extra_ca_file,
    const std::vector<std::string>& publishers) {
    const std::string refused = "The installer " + path_to_utf8(path) + " was not started: ";
    // Held from the check until the process exists: on Windows nobody can change the file in
    // between, so the program that starts is the one whose signature was checked.
    auto held = platform::HeldFile::open(path);
    if (!held) return std::unexpected(refused + "its signature could not be verified (" + held.error() + ")");
    auto signer = platform::verify_authenticode(path, extra_ca_file);
    if (!signer) return std::unexpected(refused + "its signature could not be verified (" + signer.error() + ")");
    if (!publisher_allowed(*signer, publishers))
        return std::unexpected(refused + "it is signed by \"" + signer->common_name + "\" (SHA-256 " + signer->sha256 +
                               "), who is not in installer_publishers");
    return platform::start_windows_program(path);
}

}  // namespace quorvel::apps_manager
