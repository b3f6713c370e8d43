#include "apps_manager/installer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "apps_manager/manifest.h"
#include "platform/private_folder.h"
#include "platform/replace_file.h"
#include "platform/temp_folder.h"
#include "platform/utf8_path.h"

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
        case '/':
        case '?':
        case '<':
        case '>':
        case '\\':
        case ':':
        case '*':
        case '|':
        case '"': return true;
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
        const bool unsafe = b <= 0x20 || b >= 0x7F ||
                            std::string_view("\"<>\\^`{|}").find(static_cast<char>(b)) != std::string_view::npos ||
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

namespace {

// The validator to send in If-Range: a strong ETag, else Last-Modified. A weak ETag may not be
// used for a range (RFC 9110 13.1.5), and without either a resumed file could mix two versions.
std::optional<std::string> range_validator(const std::optional<std::string>& etag,
                                           const std::optional<std::string>& last_modified) {
    if (etag && !etag->empty() && !etag->starts_with("W/")) return etag;
    if (last_modified && !last_modified->empty()) return last_modified;
    return std::nullopt;
}

struct ResumeRecord {
    std::string url;      // as requested
    std::string app;      // the catalogue id; empty in a record of an earlier version
    std::string partial;  // the partial file's name in its folder
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

// A record is read up to this size; a longer one is never written, since its partial file could
// not be continued and would only take room for a week.
constexpr std::size_t record_max_bytes = 16 * 1024;

std::optional<ResumeRecord> read_record(const std::filesystem::path& folder) {
    std::ifstream in(folder / resume_record_name, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(record_max_bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    ResumeRecord r;
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    };
    auto url = text_of("url"), partial = text_of("partial");
    if (!url || !partial) return std::nullopt;
    // Only a plain name inside the folder, never a way out of it.
    if (partial->empty() || *partial == "." || *partial == ".." || partial->find_first_of("/\\:") != std::string::npos)
        return std::nullopt;
    r.url = *url;
    r.app = text_of("app").value_or("");
    r.partial = *partial;
    r.etag = http::safe_validator(text_of("etag"));
    r.last_modified = http::safe_validator(text_of("last_modified"));
    return r;
}

bool write_record(const std::filesystem::path& folder, const ResumeRecord& r) {
    nlohmann::json j{{"url", r.url}, {"app", r.app}, {"partial", r.partial}};
    if (r.etag) j["etag"] = *r.etag;
    if (r.last_modified) j["last_modified"] = *r.last_modified;
    const std::string text = j.dump();
    if (text.size() > record_max_bytes) return false;
    std::ofstream out(folder / resume_record_name, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

void remove_record(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove(folder / resume_record_name, ignored);
}

// The downloads running in this process: a second download of the same URL must not take the
// partial file the first one is still writing, and no download's folder may be cleared away
// under it by another one that keeps or finishes.
class ActiveDownloads {
public:
    // Holds the folder, and the URL when nobody else here downloads it; says whether it did.
    bool claim(const std::string& url, const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        folders_.insert(folder);
        return urls_.insert(url).second;
    }
    void release(const std::string& url, bool sole, const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        if (sole) urls_.erase(url);
        folders_.erase(folder);
    }
    bool holds(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        return folders_.contains(folder);
    }

private:
    std::mutex mutex_;
    std::set<std::string> urls_;
    std::set<std::filesystem::path> folders_;
};

ActiveDownloads& active_downloads() {
    static ActiveDownloads active;
    return active;
}

struct Claimed {
    platform::ReplacementFile file;
    ResumeRecord record;
};

// Moves the partial file a cut-off download of this URL left in a folder of its own into the new
// folder, and opens it to continue. Only folders of this user's that nobody else can enter are
// looked at; the old folder goes once its file has moved.
std::optional<Claimed> claim_partial(const std::filesystem::path& temp, const std::string& url, std::string_view app,
                                     const std::filesystem::path& folder, const std::filesystem::path& destination) {
    for (const std::filesystem::path& old : platform::own_private_folders(temp, download_folder_prefix)) {
        if (old == folder) continue;
        auto record = read_record(old);
        if (!record || record->url != url || !range_validator(record->etag, record->last_modified)) continue;
        const std::filesystem::path moved = folder / record->partial;
        std::error_code ec;
        std::filesystem::rename(old / record->partial, moved, ec);
        if (ec) continue;
        std::filesystem::remove_all(old, ec);
        auto file = platform::ReplacementFile::resume(moved, destination);
        if (!file) {
            std::filesystem::remove(moved, ec);
            continue;
        }
        record->app = std::string(app);
        if (!write_record(folder, *record)) continue;
        return Claimed{std::move(*file), std::move(*record)};
    }
    return std::nullopt;
}

// The folders under temp that keep a partial download (they hold a record, readable or not), with
// the bytes of their files and when the newest of them last changed.
struct KeptFolder {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
    std::filesystem::file_time_type changed = std::filesystem::file_time_type::min();
};

std::vector<KeptFolder> kept_folders(const std::filesystem::path& temp) {
    std::vector<KeptFolder> kept;
    for (const std::filesystem::path& folder : platform::own_private_folders(temp, download_folder_prefix)) {
        std::error_code ec;
        if (active_downloads().holds(folder) || !std::filesystem::exists(folder / resume_record_name, ec)) continue;
        KeptFolder k{folder};
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
            if (const auto size = it->file_size(entry_ec); !entry_ec) k.bytes += size;
            if (const auto changed = it->last_write_time(entry_ec); !entry_ec) k.changed = std::max(k.changed, changed);
        }
        kept.push_back(std::move(k));
    }
    return kept;
}

// A partial that an application keeps, or its finished installer, makes the parts it kept before
// useless: they go.
void forget_partials_of(const std::filesystem::path& temp, std::string_view app, const std::filesystem::path& except) {
    for (const std::filesystem::path& folder : platform::own_private_folders(temp, download_folder_prefix)) {
        if (folder == except || active_downloads().holds(folder)) continue;
        auto record = read_record(folder);
        if (!record || record->app.empty() || record->app != app) continue;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
struct ContentRange {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view v) {
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    const auto dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = number(v.substr(0, dash)), last = number(v.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange r{*first, *last, std::nullopt};
    if (v.substr(slash + 1) != "*") {
        r.total = number(v.substr(slash + 1));
        if (!r.total || *r.total <= *last) return std::nullopt;
    }
    return r;
}

// The text a head check returns when the partial file cannot be continued with this answer;
// the download then starts once more from the first byte.
constexpr std::string_view start_again = "the partial download cannot be continued";

}  // namespace

void limit_kept_partials(const std::filesystem::path& temp, std::uint64_t max_bytes) {
    std::vector<KeptFolder> kept = kept_folders(temp);
    std::sort(kept.begin(), kept.end(), [](const KeptFolder& a, const KeptFolder& b) { return a.changed < b.changed; });
    std::uint64_t total = 0;
    for (const KeptFolder& k : kept) total += k.bytes;
    for (const KeptFolder& k : kept) {
        if (total <= max_bytes) break;
        std::error_code ignored;
        std::filesystem::remove_all(k.folder, ignored);
        total -= k.bytes;
    }
}

std::expected<std::filesystem::path, std::string> download_installer(const std::string& url, std::string_view app,
                                                                     std::string_view file_name,
                                                                     std::string_view fallback_name,
                                                                     const http::Options& options,
                                                                     const ProgressFn& progress) {
    auto temp = platform::temp_folder();
    if (!temp) return std::unexpected(temp.error());
    // Folders of earlier downloads go once nobody can still be starting their installer; those
    // that hold a partial download are kept longer, for a later download to continue.
    platform::remove_stale_private_folders(*temp, download_folder_prefix, stale_download_age, resume_record_name,
                                           resumable_download_age);

    std::string name = clean_file_name(file_name);
    if (name.empty()) name = clean_file_name(fallback_name);
    const std::string request_url = encode_url_for_request(url);

    auto folder = platform::make_private_folder(*temp, download_folder_prefix);
    if (!folder) return std::unexpected(folder.error());
    const std::filesystem::path destination = *folder / path_from_utf8(name);

    const bool sole = active_downloads().claim(request_url, *folder);
    struct Release {
        bool sole;
        const std::string& url;
        const std::filesystem::path& folder;
        bool held = true;
        void now() {
            if (held) active_downloads().release(url, sole, folder);
            held = false;
        }
        ~Release() { now(); }
    } release{sole, request_url, *folder};

    std::optional<platform::ReplacementFile> file;
    std::optional<ResumeRecord> record;
    if (sole) {
        if (auto claimed = claim_partial(*temp, request_url, app, *folder, destination)) {
            file.emplace(std::move(claimed->file));
            record = std::move(claimed->record);
        }
    }

    auto drop_partial = [&] {
        file.reset();  // removes the partial file
        record.reset();
        remove_record(*folder);
    };
    auto fail = [&](std::string message) -> std::expected<std::filesystem::path, std::string> {
        drop_partial();
        std::error_code ignored;
        std::filesystem::remove(*folder, ignored);  // only when empty
        return std::unexpected(std::move(message));
    };

    using Clock = std::chrono::steady_clock;
    DownloadProgress state;
    Clock::time_point started{}, last_report{};
    auto report = [&](bool force) {
        if (!progress) return;
        const auto now = Clock::now();
        if (!force && now - last_report < progress_interval) return;
        last_report = now;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
        state.bytes_per_second =
            ms > 0 ? (state.received - state.resumed_from) * 1000 / static_cast<std::uint64_t>(ms) : 0;
        progress(state);
    };

    for (int attempt = 0;; ++attempt) {
        std::uint64_t offset = 0;
        http::Options request = options;
        if (file && record) {
            auto size = file->size();
            auto validator = range_validator(record->etag, record->last_modified);
            if (size && *size > 0 && validator) {
                offset = *size;
                request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
                request.headers.emplace_back("If-Range", *validator);
            }
        }
        // Decides from the answer's head where its body goes: appended to the partial file for
        // a 206 that starts where the file ends, into an emptied or a new file for any other 2xx.
        request.on_head = [&](const http::Response& head) -> std::expected<void, std::string> {
            if (head.status == 416 && offset > 0) return std::unexpected(std::string(start_again));
            if (head.status / 100 != 2) return {};
            const auto length = head.header("Content-Length");
            const auto announced = length ? number(*length) : std::nullopt;
            std::optional<std::uint64_t> total = announced;
            if (head.status == 206 && offset > 0) {
                auto range = head.header("Content-Range");
                auto parsed = range ? parse_content_range(*range) : std::nullopt;
                if (!parsed || parsed->first != offset || !file) return std::unexpected(std::string(start_again));
                total = parsed->total ? parsed->total : (announced ? std::optional(offset + *announced) : std::nullopt);
            } else {
                offset = 0;
                if (file) {
                    if (auto emptied = file->truncate(); !emptied) return std::unexpected(emptied.error());
                } else {
                    auto created = platform::ReplacementFile::create(destination);
                    if (!created) return std::unexpected(created.error());
                    file.emplace(std::move(*created));
                }
                ResumeRecord fresh{request_url, std::string(app), path_to_utf8(file->partial_path().filename()),
                                   http::safe_validator(head.header("ETag")),
                                   http::safe_validator(head.header("Last-Modified"))};
                // Only an answer that names its version in a way that can be sent back can be
                // continued later; and only the download that owns this URL here may leave a
                // partial file for that.
                if (sole && range_validator(fresh.etag, fresh.last_modified) && write_record(*folder, fresh)) {
                    record = std::move(fresh);
                } else {
                    record.reset();
                    remove_record(*folder);
                }
            }
            state = DownloadProgress{offset, total, offset, 0, false};
            started = Clock::now();
            report(true);
            return {};
        };
        // A transfer this side stopped (the file could not be written, or the body outgrew the
        // free space: a full disk, most often) keeps nothing: a partial kept then would hold the
        // disk full for days.
        bool stopped_here = false;
        if (request.body_limit && request.body_limit->too_large)
            request.body_limit->too_large = [&stopped_here, say = request.body_limit->too_large](std::uint64_t size) {
                stopped_here = true;
                return say(size);
            };
        auto sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
            if (!file) return std::unexpected(std::string("file is not open"));
            if (auto written = file->write(chunk); !written) {
                stopped_here = true;
                return written;
            }
            state.received += chunk.size();
            report(false);
            return {};
        };

        auto client = http::Client::create(request);
        if (!client) return fail(client.error());
        auto response = client->get_streamed(request_url, sink);
        if (!response && response.error() == start_again && attempt == 0) {
            drop_partial();
            continue;
        }
        if (!response) {
            // Cut off by the network or the program quitting (a reset, a stall, a stop): what has
            // arrived stays for the next download of this URL when the server named the version
            // it was sending.
            std::expected<std::uint64_t, std::string> kept = std::unexpected(std::string("no file"));
            if (file) kept = file->size();
            if (file && record && kept && *kept > 0 && !stopped_here) {
                file->keep();
                release.now();
                forget_partials_of(*temp, app, *folder);
                limit_kept_partials(*temp, kept_partials_max_bytes);
                // The page can then say that trying again continues from here, unless the part
                // alone is over the limit.
                state.received = *kept;
                state.kept = std::filesystem::exists(*folder / resume_record_name);
                report(true);
                return std::unexpected(response.error());
            }
            return fail(response.error());
        }
        if (response->status < 200 || response->status > 299)
            return fail("Download failed: " + url + " (" + status_text(response->status) + ")");
        break;
    }
    if (!file) return fail("the server sent no answer to write");
    if (auto committed = file->commit(); !committed) return fail(committed.error());
    remove_record(*folder);
    forget_partials_of(*temp, app, *folder);
    state.done = true;
    report(true);
    return destination;
}

}  // namespace quorvel::apps_manager
