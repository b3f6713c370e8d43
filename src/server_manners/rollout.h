#pragma once
// A staged rollout: a release offered first to a fraction of the installations, from a start
// time, perhaps growing to all of them over some hours. Each installation draws its place in line
// (its bucket, in [0, 1)) once and keeps it, so a shop that was offered the release yesterday is
// still offered it today, and a larger fraction only ever adds shops.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "server_manners/sources.h"

namespace quorvel::server_manners {

struct Rollout {
    double fraction = 1.0;  // in [0, 1]
    TimePoint start;
    // Over this long after start the fraction grows evenly to 1; none: it stays as it is.
    std::optional<std::chrono::seconds> growth;
};

// The fraction offered at now: 0 before start.
double offered_fraction(const Rollout& rollout, TimePoint now);
// Whether an installation in bucket is offered the release at now; always without a rollout.
bool offered(const std::optional<Rollout>& rollout, double bucket, TimePoint now);

// The file beside the settings database that keeps the bucket.
inline constexpr std::string_view bucket_file_name = "update_bucket";

// The bucket kept in file; when the file is missing or does not hold a number in [0, 1), a new
// one is drawn and written first. Fails only when it cannot be written.
std::expected<double, std::string> stable_bucket(const std::filesystem::path& file, const Random& random);

}  // namespace quorvel::server_manners
