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

}  // namespace quorvel::bridge_policy
