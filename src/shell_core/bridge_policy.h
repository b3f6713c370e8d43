#pragma once
// What the page may ask of the shell beyond the command table, and the rules for the two
// operations that reach outside the program (opening URLs and files). The shell enforces
// these; the page's own wrapper is only a convenience.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::bridge_policy {

enum class Op {
    AppVersion,      // "app.version"
    AppName,         // "app.name"
    WindowSetTitle,  // "window.setTitle" {title}
    OpenUrl,         // "opener.openUrl" {url}
    OpenPath,        // "opener.openPath" {path}
    AppDataDir,      // "path.appDataDir"
    PathJoin,        // "path.join" {parts}
};

// The operation of that name, or nothing when the page is not allowed to call it.
std::optional<Op> find_op(std::string_view name);
std::string refusal(std::string_view name);

// Only web, mail and telephone links leave the program, and only through the default handler.
bool is_openable_url(std::string_view url);
// The one file the page may open is the program's own log.
bool is_openable_path(const std::filesystem::path& requested, const std::filesystem::path& own_log);

// Maps a request path of the asset origin to the asset that answers it: the path itself, the
// path with ".html", or "/index.html" so that client-side routes survive a reload.
std::string resolve_asset(std::string_view path, const std::function<bool(std::string_view)>& exists);

// The file that serves an asset path from a UI folder, or nothing when that file would lie
// outside the folder: the path is taken relative to the folder whatever slashes it starts with,
// parent steps are refused, and links are followed before the check, so "//etc/passwd", "/../x"
// and a link to a file elsewhere all stay out. The folder itself must exist.
std::optional<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view asset);

}  // namespace quorvel::bridge_policy
