/*
 * Decides what the page may do: operation names are looked up in a fixed table, links are judged
 * by their scheme and paths by comparison. Nothing here opens a link or file, and no state is
 * kept. resolve_asset picks an asset name, and file_in_folder turns such a name into a path below
 * a folder, which needs the real file system.
 */
#include "shell_core/bridge_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/utf8_path.h"

namespace quorvel::bridge_policy {

std::optional<Op> find_op(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Op>, 7> ops = {{
        {"app.version", Op::AppVersion},
        {"app.name", Op::AppName},
        {"window.setTitle", Op::WindowSetTitle},
        {"opener.openUrl", Op::OpenUrl},
        {"opener.openPath", Op::OpenPath},
        {"path.appDataDir", Op::AppDataDir},
        {"path.join", Op::PathJoin},
    }};
    for (auto& [n, op] : ops)
        if (n == name) return op;
    return std::nullopt;
}

std::string refusal(std::string_view name) { return "operation " + std::string(name) + " not allowed"; }

bool is_openable_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "mailto" || scheme == "tel") return colon + 1 < url.size();
    if (scheme != "http" && scheme != "https") return false;
    // A web address needs a host; "https:foo" or "https:///x" are not links anyone clicked.
    std::string_view rest = url.substr(colon + 1);
    return rest.starts_with("//") && rest.size() > 2 && rest[2] != '/';
}

bool is_openable_path(const std::filesystem::path& requested, const std::filesystem::path& own_log) {
    if (!requested.is_absolute()) return false;
    // The comparison is on the written path alone: "/x/../log" matches "/log", but a link to the
    // log under another name does not.
    return requested.lexically_normal() == own_log.lexically_normal();
}

std::string resolve_asset(std::string_view path, const std::function<bool(std::string_view)>& exists) {
    std::string p(path.empty() || path == "/" ? "/index.html" : path);
    if (exists(p)) return p;
    if (exists(p + ".html")) return p + ".html";
    return "/index.html";
}

std::optional<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view asset) {
    namespace fs = std::filesystem;
    // Leading slashes go first, because joining an absolute path to root would replace root.
    const std::size_t start = asset.find_first_not_of("/\\");
    if (start == std::string_view::npos) return std::nullopt;
    const fs::path relative = path_from_utf8(asset.substr(start)).lexically_normal();
    if (relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    // After normalising, a parent step can only remain at the front: "a/../b" became "b", but
    // "a/../../b" became "../b" and is refused.
    for (const fs::path& part : relative)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    // Links resolved: what is served is where the path really leads.
    const fs::path real = fs::weakly_canonical(root / relative, ec);
    if (ec) return std::nullopt;
    // Comparing part by part keeps a sibling such as "/ui-old" from passing as inside "/ui", which
    // a plain text prefix would allow.
    auto r = root.begin();
    auto p = real.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == real.end() || *p != *r) return std::nullopt;
    if (p == real.end()) return std::nullopt;  // the folder itself
    // The file need not exist, since weakly_canonical accepts a missing tail; the caller must
    // expect opening it to fail.
    return real;
}

}  // namespace quorvel::bridge_policy
