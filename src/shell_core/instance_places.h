#pragma once
// Where the single instance keeps its lock and where a later launch can reach it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct InstancePlaces {
    std::filesystem::path lock_file;     // empty when no private folder could be had
    std::vector<std::string> endpoints;  // names to listen on, the preferred first
    std::vector<std::string> refused;    // why a folder was not used, one text each
};

// The places for the instance that works on data_dir (when it is known); stem names the lock
// and the endpoints. The lock lies in a private "instance" folder of the data folder, so every
// launch on the same data meets the same lock whatever its environment; the user's runtime
// folder (joined with app_id) serves when the data folder cannot. The endpoint goes to the
// runtime folder first: it is meant for sockets, and its short path fits the limit of a socket
// address (108 bytes) where a deep data folder may not. The folders are made when missing.
InstancePlaces instance_places(std::string_view app_id, const std::optional<std::filesystem::path>& data_dir,
                               std::string_view stem);

}  // namespace quorvel
