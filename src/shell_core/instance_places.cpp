/*
 * Works out where the instance lock and its endpoints go, from up to two private folders: one
 * below the data folder, one below the user's runtime folder. A folder that fails is noted in
 * refused and the other can still serve; with neither, lock_file stays empty and
 * SingleInstance::claim goes on without a lock.
 */
#include "shell_core/instance_places.h"

#include <system_error>

#include "platform/single_instance.h"
#include "platform/utf8_path.h"

namespace quorvel {

InstancePlaces instance_places(std::string_view app_id, const std::optional<std::filesystem::path>& data_dir,
                               std::string_view stem) {
    InstancePlaces places;
    std::optional<std::filesystem::path> own;
    if (data_dir) {
        std::error_code ec;
        std::filesystem::create_directories(*data_dir, ec);
        std::filesystem::path dir = *data_dir / "instance";
        if (ec) places.refused.push_back("cannot create " + path_to_utf8(*data_dir) + ": " + ec.message());
        else if (auto ok = platform::make_private_dir(dir); !ok) places.refused.push_back(ok.error());
        else own = dir;
    }
    std::optional<std::filesystem::path> runtime;
    if (auto base = platform::user_runtime_dir(); !base) {
        places.refused.push_back(base.error());
    } else if (*base) {
        std::filesystem::path dir = **base / path_from_utf8(app_id);
        if (auto ok = platform::make_private_dir(dir); !ok) places.refused.push_back(ok.error());
        else runtime = dir;
    }
    // The data folder is preferred for the lock, while the runtime folder's endpoint is listed
    // first, and SingleInstance::listen tries the endpoints in that order.
    if (own || runtime) places.lock_file = *(own ? own : runtime) / path_from_utf8(std::string(stem) + ".lock");
    if (runtime) places.endpoints.push_back(platform::local_endpoint(*runtime, stem));
    if (own) places.endpoints.push_back(platform::local_endpoint(*own, stem));
    return places;
}

}  // namespace quorvel
