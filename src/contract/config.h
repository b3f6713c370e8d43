#pragma once
// The configuration delivered with the application (config/defaults.json, compiled in), with
// the development and test override of --config FILE or QUORVEL_CONFIG.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct Config {
    std::string distribution_base_url;  // release manifests and installers
    std::string probe_url;              // connectivity probe
    std::string updater_endpoint;       // self-update manifest
    std::string updater_pubkey;         // base64 of a minisign public-key file
    std::string website_company;        // the three links of the title bar
    std::string website_company_alt;
    std::string website_product;
    std::string store_google_play;  // the three ZELBO Mobile store listings
    std::string store_app_store;
    std::string store_app_gallery;
    std::string ui_http_probe_host;  // the UI-side HTTP client's allow list
    std::string ui_http_search_host;
    // The publishers whose installers may start: a certificate's common name or its SHA-256
    // thumbprint. Empty (the default): any publisher with a valid, trusted code-signing
    // signature, as the system itself would accept.
    std::vector<std::string> installer_publishers;
    // Who may sign the program's own installer, in the same forms. Unlike installer_publishers, an
    // empty list (the default until the maker names its certificate) accepts nobody: the program's
    // update replaces the program itself, so any trusted code signer is not enough. Linux packages
    // carry no such signature and do not use it.
    std::vector<std::string> updater_publishers;
    // How often the program checks the applications' releases by itself, window shown or not
    // ("apps_check_interval_s"); the first check comes after this or five minutes, whichever is
    // sooner.
    std::chrono::seconds apps_check_interval{6 * 60 * 60};
    // The connection check's pause while the window is hidden ("probe_interval_hidden_ms", each
    // pause drawn within 10 % of it); shown, the page's 5 s cadence holds. A tray nobody looks at
    // needs no fresher verdict, and every check wakes the processor.
    std::chrono::milliseconds probe_interval_hidden{60'000};
    // How long without keyboard or mouse counts as away ("idle_threshold_ms").
    std::chrono::milliseconds idle_threshold{20'000};
    // Development and tests only: an extra CA for every HTTPS request, and a folder to serve
    // the UI from instead of the copy inside the executable.
    std::optional<std::filesystem::path> tls_extra_ca_file;
    std::optional<std::filesystem::path> ui_dir;
};

// The defaults compiled into this build.
std::string_view default_config_json();

// Parses the defaults and merges the override's top-level keys over them. Unknown keys and
// values of the wrong type are refused so that a typo never passes silently.
std::expected<Config, std::string> load_config(std::string_view defaults_json,
                                               const std::optional<std::filesystem::path>& override_file);

}  // namespace quorvel
