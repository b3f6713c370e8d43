#include "apps_manager/installer.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "apps_manager/manifest.h"
#include "common/utf8_path.h"
#include "platform/private_folder.h"
#include "platform/replace_file.h"
#include "platform/temp_folder.h"

namespace quorvel::apps_manager {
namespace {

// Length of the UTF-8 sequence at s[i] and its code point; an invalid byte counts as a
// character of its own (length 1, code point = the byte) so nothing is ever split inside a
// valid sequence.
std::size_t next_char(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    char32_t value = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return len;
}

bool is_forbidden(char32_t c) {
    switch (c) {
        case '/': case '?': case '<': case '>': case '\\': case ':': case '*': case '|': case '"': return true;
        default: return c <= 0x1F || (c >= 0x80 && c <= 0x9F);
    }
}

bool is_reserved_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

std::string installer_file_name(std::string_view url, std::string_view id, std::string_view fallback_suffix) {
    const std::string fallback = std::string(id) + std::string(fallback_suffix);
    // libcurl's parser is the one the download itself will use; it accepts only URLs with an
    // authority ("scheme://host/..."), which are the hierarchical ones.
    auto normalized = http::normalize_url(std::string(url));
    if (!normalized) return fallback;
    std::string_view text = *normalized;
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return fallback;
    std::string_view rest = text.substr(scheme_end + 3);
    const std::size_t path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos || rest[path_start] != '/') return fallback;
    std::string_view path = rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    std::string_view segment = path.substr(path.rfind('/') + 1);
    return segment.empty() ? fallback : std::string(segment);
}

std::string clean_file_name(std::string_view name) {
    std::string out(name);
    // Dropping a character can join the invalid bytes around it into a valid one (C2 00 80 gives
    // C2 80, a C1 control): filter again until a pass drops nothing.
    for (std::string kept;; out.swap(kept)) {
        kept.clear();
        for (std::size_t i = 0; i < out.size();) {
            char32_t cp = 0;
            const std::size_t len = next_char(out, i, cp);
            if (!is_forbidden(cp)) kept.append(out, i, len);
            i += len;
        }
        if (kept.size() == out.size()) break;
    }
    // Cut before trimming, and look for device names last: Windows drops trailing dots and
    // spaces when it opens a name, so "nul " opens the device and a cut ending in "." loses it.
    constexpr std::size_t max_bytes = 255;
    if (out.size() > max_bytes) {
        std::size_t keep = 0;
        for (std::size_t i = 0; i < out.size();) {
            char32_t cp = 0;
            const std::size_t len = next_char(out, i, cp);
            if (i + len > max_bytes) break;
            i += len;
            keep = i;
        }
        out.resize(keep);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (is_reserved_device_name(out)) out.clear();
    return out;
}

std::string encode_url_for_request(std::string_view url) {
    // What a browser does with a typed address: bytes that may not appear in a URL (controls,
    // space, non-ASCII, and " < > \ ^ ` { | }) are sent percent-encoded, escapes already
    // present are kept, and a % that starts no escape is encoded itself.
    static constexpr char hex[] = "0123456789ABCDEF";
    auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        const bool escape_start = b == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
        const bool unsafe = b <= 0x20 || b >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(b)) != std::string_view::npos ||
                            (b == '%' && !escape_start);
        if (!unsafe) {
            out += static_cast<char>(b);
            continue;
        }
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::expected<std::filesystem::path, std::string> download_installer(const std::string& url, std::string_view file_name,
                                                                      std::string_view fallback_name,
                                                                      const http::Options& options) {
    auto temp = platform::temp_folder();
    if (!temp) return std::unexpected(temp.error());
    // Folders of earlier downloads go once nobody can still be starting their installer.
    platform::remove_stale_private_folders(*temp, download_folder_prefix, stale_download_age);

    std::string name = clean_file_name(file_name);
    if (name.empty()) name = clean_file_name(fallback_name);

    auto client = http::Client::create(options);
    if (!client) return std::unexpected(client.error());
    auto folder = platform::make_private_folder(*temp, download_folder_prefix);
    if (!folder) return std::unexpected(folder.error());
    const std::filesystem::path destination = *folder / path_from_utf8(name);

    // The file is opened only once a 2xx answer starts to arrive; the body goes straight to
    // disk, whatever the installer's size.
    std::optional<platform::ReplacementFile> file;
    auto sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
        if (!file) {
            auto created = platform::ReplacementFile::create(destination);
            if (!created) return std::unexpected(created.error());
            file.emplace(std::move(*created));
        }
        return file->write(chunk);
    };
    auto fail = [&](std::string message) -> std::expected<std::filesystem::path, std::string> {
        file.reset();  // removes a partial file
        std::error_code ignored;
        std::filesystem::remove(*folder, ignored);  // only when empty
        return std::unexpected(std::move(message));
    };
    auto response = client->get_streamed(encode_url_for_request(url), sink);
    if (!response) return fail(response.error());
    if (response->status < 200 || response->status > 299)
        return fail("Download failed: " + url + " (" + status_text(response->status) + ")");
    if (!file) {  // an empty body
        if (auto ok = sink(""); !ok) return fail(ok.error());
    }
    if (auto committed = file->commit(); !committed) return fail(committed.error());
    return destination;
}

}  // namespace quorvel::apps_manager
