/*
 * Builds the Config from a built-in JSON object and an optional override file. load_config()
 * parses both, lays the override's keys over the defaults and hands the result to from_json(),
 * which checks each key and fills the fields. The first problem ends the load with a message that
 * names the key or the source, and no partly filled Config is returned. Relative paths are settled
 * last, once the values have passed their checks.
 */
#include "contract/config.h"

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/utf8_path.h"

// Bytes and length come apart, and default_config_json() joins them into a view, so no closing
// zero byte is needed.
extern const unsigned char quorvel_defaults_json[];
extern const std::size_t quorvel_defaults_json_size;

namespace quorvel {
namespace {

using nlohmann::json;

// Ties a JSON key to the Config member that takes its text.
struct Field {
    const char* key;
    std::string Config::*text;
};

// from_json() uses this table twice, to accept a key and to demand a value for it, so a key added
// here becomes mandatory.
const std::vector<Field>& text_fields() {
    static const std::vector<Field> fields = {
        {"distribution_base_url", &Config::distribution_base_url},
        {"probe_url", &Config::probe_url},
        {"updater_endpoint", &Config::updater_endpoint},
        {"updater_pubkey", &Config::updater_pubkey},
        {"website_company", &Config::website_company},
        {"website_company_alt", &Config::website_company_alt},
        {"website_product", &Config::website_product},
        {"store_google_play", &Config::store_google_play},
        {"store_app_store", &Config::store_app_store},
        {"store_app_gallery", &Config::store_app_gallery},
        {"ui_http_probe_host", &Config::ui_http_probe_host},
        {"ui_http_search_host", &Config::ui_http_search_host},
    };
    return fields;
}

std::expected<json, std::string> parse_object(std::string_view text, const std::string& what) {
    // The last argument turns exceptions off: bad text, an empty one included, comes back as a
    // discarded value.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(what + " is not valid JSON");
    if (!value.is_object()) return std::unexpected(what + " must hold a JSON object");
    return value;
}

std::expected<Config, std::string> from_json(const json& merged) {
    Config config;
    for (auto& [key, value] : merged.items()) {
        bool known = false;
        for (const Field& f : text_fields()) {
            if (key != f.key) continue;
            if (!value.is_string()) return std::unexpected("configuration key " + key + " must be a string");
            // Reads as config.*(f.text): the member pointer is taken from the table row first,
            // then applied to config.
            config.*f.text = value.get<std::string>();
            known = true;
        }
        if (key == "tls_extra_ca_file" || key == "ui_dir") {
            if (!value.is_string()) return std::unexpected("configuration key " + key + " must be a string");
            auto& slot = key == "ui_dir" ? config.ui_dir : config.tls_extra_ca_file;
            slot = path_from_utf8(value.get<std::string>());
            known = true;
        }
        if (key == "installer_publishers" || key == "updater_publishers") {
            if (!value.is_array()) return std::unexpected("configuration key " + key + " must be a list of strings");
            auto& list = key == "installer_publishers" ? config.installer_publishers : config.updater_publishers;
            // The configured list replaces whatever Config starts with; an empty array is accepted
            // and leaves the list empty.
            list.clear();
            for (const json& entry : value) {
                if (!entry.is_string() || entry.get<std::string>().empty())
                    return std::unexpected("configuration key " + key + " must be a list of strings");
                list.push_back(entry.get<std::string>());
            }
            known = true;
        }
        // The value must be written as an integer: 60 passes, while 60.0 counts as floating point
        // and is refused, as are 0 and 604801.
        if (key == "apps_check_interval_s") {
            // A second to a week: never a loop that spins, never a check that never comes.
            if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > 7 * 24 * 3600)
                return std::unexpected("configuration key " + key +
                                       " must be a whole number of seconds from 1 to 604800");
            config.apps_check_interval = std::chrono::seconds(value.get<long long>());
            known = true;
        }
        if (key == "probe_interval_hidden_ms" || key == "idle_threshold_ms") {
            // A second to a day: never a loop that spins, never a wait that outlives the shop's day.
            if (!value.is_number_integer() || value.get<long long>() < 1000 || value.get<long long>() > 86'400'000)
                return std::unexpected("configuration key " + key +
                                       " must be a whole number of milliseconds from 1000 to 86400000");
            auto& slot = key == "idle_threshold_ms" ? config.idle_threshold : config.probe_interval_hidden;
            slot = std::chrono::milliseconds(value.get<long long>());
            known = true;
        }
        // Refusing unknown keys makes a misspelt name fail the load instead of quietly leaving the
        // default in force.
        if (!known) return std::unexpected("unknown configuration key " + key);
    }
    // An absent key and an empty string end the same way here. Keys outside the table are
    // optional, and their fields keep what Config starts with.
    for (const Field& f : text_fields()) {
        if ((config.*f.text).empty()) return std::unexpected(std::string("configuration key ") + f.key + " is missing");
    }
    return config;
}

}  // namespace

std::string_view default_config_json() {
    // The array lives as long as the program, so the view never dangles.
    return {reinterpret_cast<const char*>(quorvel_defaults_json), quorvel_defaults_json_size};
}

std::expected<Config, std::string> load_config(std::string_view defaults_json,
                                               const std::optional<std::filesystem::path>& override_file) {
    auto merged = parse_object(defaults_json, "the built-in configuration");
    if (!merged) return std::unexpected(merged.error());
    if (override_file) {
        std::ifstream in(*override_file, std::ios::binary);
        // An override that was asked for but cannot be opened is an error; the defaults are not
        // used alone in its place.
        if (!in) return std::unexpected("cannot read configuration file " + path_to_utf8(*override_file));
        std::stringstream buffer;
        buffer << in.rdbuf();
        auto extra = parse_object(buffer.str(), "configuration file " + path_to_utf8(*override_file));
        if (!extra) return std::unexpected(extra.error());
        // Whole top-level values are replaced: a list in the override takes the place of the
        // default list and is not appended to it.
        for (auto& [key, value] : extra->items()) (*merged)[key] = value;
    }
    // Checked after the merge, so override keys meet the same rules, and the override may supply a
    // text that the defaults lack.
    auto config = from_json(*merged);
    if (config && override_file) {
        // Paths in an override file are read from the file's own folder, not the working directory.
        auto base = std::filesystem::absolute(*override_file).parent_path();
        // An absolute path stays as it is. With /etc/shop/local.json as the override file, "ui"
        // becomes /etc/shop/ui.
        for (auto* path : {&config->ui_dir, &config->tls_extra_ca_file})
            if (*path && path->value().is_relative()) *path = base / path->value();
    }
    return config;
}

}  // namespace quorvel
