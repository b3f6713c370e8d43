#pragma once
// Downloading an installer into the temporary folder and starting it once its signature holds.
#include <expected>
#include <filesystem>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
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

// The URL as it is requested: percent-encodes what a browser would (controls, space, non-ASCII,
// " < > \ ^ ` { | } and a % that starts no escape) and keeps escapes already present.
std::string encode_url_for_request(std::string_view url);

// Streams a 2xx body into a new private folder under the temporary folder (the file readable
// and writable by this user only), named with the cleaned file name, or the cleaned fallback
// name when nothing of it is left, and returns the path. A non-2xx status fails with
// "Download failed: <url> (<code> <reason phrase>)" and leaves nothing behind.
std::expected<std::filesystem::path, std::string> download_installer(const std::string& url, std::string_view file_name,
                                                                      std::string_view fallback_name,
                                                                      const http::Options& options);

// Checks the Authenticode signature and starts the file without waiting, holding it open from
// the check until the start so that what was checked is what starts. A file whose signature
// does not hold is never started; the message names it. With a non-empty publisher list, the
// signer must be on it (its certificate's common name, or its SHA-256 thumbprint in hex).
bool publisher_allowed(const platform::Signer& signer, const std::vector<std::string>& publishers);
std::expected<void, std::string> start_installer(const std::filesystem::path& path,
                                                 const std::optional<std::filesystem::path>& extra_ca_file,
                                                 const std::vector<std::string>& publishers = {});

}  // namespace quorvel::apps_manager
