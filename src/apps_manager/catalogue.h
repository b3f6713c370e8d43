#pragma once
// The two managed applications (ZELBO POS and ZELBO Office): the fixed catalogue, whether each
// is installed, and the version values read from its Adobe AIR application descriptor.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::apps_manager {

struct VersionSource {
    std::string_view descriptor_path;           // relative to the install folder, forward slashes
    std::string_view element;                   // local name of the element carrying the value
    std::optional<std::string_view> attribute;  // the value is this attribute instead of the text
    bool plain_version = false;                 // pass the value through plain_version()
};

struct AppDef {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    // The release manifest lives at the distribution base URL + this path (see manifest_url).
    std::string_view manifest_path;
    std::vector<std::string_view> executable_paths;  // Windows paths, most preferred first
    std::vector<VersionSource> version_sources;
    bool plain_version = false;  // card versions are plain versions of the labels
};

// The catalogue, in the order of every list the program returns. Built once, never changed.
std::span<const AppDef> catalogue();

// The row whose id equals the text exactly (case-sensitive), or null.
const AppDef* find_app(std::string_view id);

// The configured distribution base URL (an origin without trailing slash) + the row's path.
std::string manifest_url(const AppDef& app, std::string_view distribution_base_url);

// The first executable path (mapped to this system, see platform/program_files.h) whose
// metadata can be read. An application counts as installed exactly when this finds one.
std::optional<std::filesystem::path> find_installed_executable(const AppDef& app);

// The value for the key ("versionNumber" or "versionLabel") from the descriptor beside the
// executable. Never fails: every problem on the way (no source for the key, missing or
// unreadable file, malformed XML, no such element, an element without text) gives none.
std::optional<std::string> read_installed_value(const AppDef& app, const std::filesystem::path& executable,
                                                std::string_view key);

// The first matching value in descriptor bytes, walked as read_installed_value does (exposed
// so the walk can be checked on its own).
std::optional<std::string> find_descriptor_value(std::string_view xml, const VersionSource& source);

// Trims Unicode white space, splits at dots dropping empty pieces, and joins the first two
// pieces without separator: "2.4.1" -> "24", " 7 " -> "7", "..." -> "".
std::string plain_version(std::string_view text);

}  // namespace quorvel::apps_manager
