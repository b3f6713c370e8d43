#pragma once
// Downloading an installer into the temporary folder and starting it once its signature holds.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/signature.h"

namespace quorvel::apps_manager {

// The last path segment of the URL, as written (percent-escapes kept), when the URL parses as a
// hierarchical URL and that segment is not empty; otherwise id + fallback_suffix
// ("-installer" or "-update").
std::string installer_file_name(std::string_view url, std::string_view id, std::string_view fallback_suffix);

// Makes a name safe to create in one folder: drops / ? < > \ : * | " and control characters,
// cuts the result to 255 bytes at a character boundary, drops trailing dots and spaces (so a
// name of dots only becomes empty), and empties Windows device names (con, prn, aux, nul,
// com0-9, lpt0-9, any case, with or without extension).
std::string clean_file_name(std::string_view name);

// Every download gets a folder of its own under the temporary folder, named with this prefix;
// folders older than this are removed at the next download.
inline constexpr std::string_view download_folder_prefix = "quorvel-download-";
inline constexpr std::chrono::hours stale_download_age{24};

// A download that is cut off after a 2xx answer that carried a validator (a strong ETag or a
// Last-Modified, each fit to be sent back) keeps its partial file, with this record beside it, so
// that the next download of the same URL can continue it with a Range request. Such a folder is
// kept this long. An application keeps one at most: its new one replaces the older, which a
// signed link (whose query changes at every attempt) could never continue anyway.
inline constexpr std::string_view resume_record_name = "resume.json";
inline constexpr std::chrono::hours resumable_download_age{24 * 7};

// What the kept partial downloads may hold together: both applications' installers (a few hundred
// MiB each) fit, and a week of cut downloads never holds more of a shop computer's disk.
inline constexpr std::uint64_t kept_partials_max_bytes = std::uint64_t{1} << 30;

// Removes the folders of kept partial downloads under temp, the oldest first (by their newest
// file), until what they hold together is at most max_bytes. The folders of downloads still
// running in this process are not counted and stay.
void limit_kept_partials(const std::filesystem::path& temp, std::uint64_t max_bytes);

// How far a download has come. received counts the whole file's bytes on disk, resumed_from of
// them came from an earlier attempt; total is the whole file's size when the server says it.
struct DownloadProgress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t resumed_from = 0;
    std::uint64_t bytes_per_second = 0;  // over this attempt so far
    bool done = false;                   // the last report: every byte is on disk
    bool kept = false;                   // the last report of a cut-off download: its part stays for the next
};
using ProgressFn = std::function<void(const DownloadProgress&)>;
// Reports come at most this often while bytes arrive, plus one when the answer's head is in and
// one at the end.
inline constexpr std::chrono::milliseconds progress_interval{250};

// The URL as it is requested: percent-encodes what a browser would (controls, space, non-ASCII,
// " < > \ ^ ` { | } and a % that starts no escape) and keeps escapes already present.
std::string encode_url_for_request(std::string_view url);

// Streams a 2xx body into a new private folder under the temporary folder (the file readable
// and writable by this user only), named with the cleaned file name, or the cleaned fallback
// name when nothing of it is left, and returns the path. A non-2xx status fails with
// "Download failed: <url> (<code> <reason phrase>)" and leaves nothing behind. A partial file
// that an earlier download of the same URL left is moved into the new folder and continued
// (Range + If-Range); a server that ignores the range, a changed file and a 416 start it anew.
// app is the catalogue id the installer is for: the partial it keeps when cut off replaces the
// ones the same application kept before, and so does a finished download.
std::expected<std::filesystem::path, std::string> download_installer(const std::string& url, std::string_view app,
                                                                     std::string_view file_name,
                                                                     std::string_view fallback_name,
                                                                     const http::Options& options,
                                                                     const ProgressFn& progress = {});

// Checks the Authenticode signature and starts the file without waiting for it (the result hears
// when it ends), holding it open from
// the check until the start so that what was checked is what starts. A file whose signature
// does not hold is never started; the message names it. With a non-empty publisher list, the
// signer must be on it (its certificate's common name, or its SHA-256 thumbprint in hex).
bool publisher_allowed(const platform::Signer& signer, const std::vector<std::string>& publishers);
std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_installer(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& extra_ca_file,
    const std::vector<std::string>& publishers = {});

}  // namespace quorvel::apps_manager
