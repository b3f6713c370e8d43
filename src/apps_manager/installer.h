#pragma once
// Downloading an installer into the temporary folder and starting it once its signature holds.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"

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

// Streams a 2xx body into the temporary folder under the cleaned name and returns the path. A
// non-2xx status fails with "Download failed: <url> (<code> <reason phrase>)". On any failure an
// older file of the same name is left as it was.
std::expected<std::filesystem::path, std::string> download_installer(const std::string& url, std::string_view file_name,
                                                                      const http::Options& options);

// Checks the Authenticode signature and starts the file without waiting. A file whose
// signature does not hold is never started; the message names it.
std::expected<void, std::string> start_installer(const std::filesystem::path& path,
                                                 const std::optional<std::filesystem::path>& extra_ca_file);

}  // namespace quorvel::apps_manager
