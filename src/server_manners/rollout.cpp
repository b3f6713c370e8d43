/*
 * Decides whether an installation is offered a release by comparing its bucket with a fraction
 * that may grow with time. stable_bucket() supplies that bucket, from its file when it can be read
 * there, and offered() sets it against offered_fraction().
 */
#include "server_manners/rollout.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "platform/replace_file.h"
#include "platform/utf8_path.h"

namespace quorvel::server_manners {
namespace {

std::optional<double> read_bucket(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Read with from_chars: a decimal comma locale must not turn "0.25" into 0.
    double value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole file: even a trailing newline makes it unreadable, and a new
    // bucket is drawn.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Negated so that NaN, which from_chars accepts, is refused too.
    if (!(value >= 0.0 && value < 1.0)) return std::nullopt;
    return value;
}

}  // namespace

double offered_fraction(const Rollout& rollout, TimePoint now) {
    if (now < rollout.start) return 0.0;
    const double base = std::clamp(rollout.fraction, 0.0, 1.0);
    // A growth of zero or less means everyone from the start, and must not reach the division
    // below.
    if (!rollout.growth || rollout.growth->count() <= 0) return rollout.growth ? 1.0 : base;
    const double elapsed = std::chrono::duration<double>(now - rollout.start).count();
    const double share = std::min(1.0, elapsed / static_cast<double>(rollout.growth->count()));
    // Fraction 0.1 with 10 hours of growth gives 0.1 + 0.9 * 0.5 = 0.55 after 5 hours.
    return base + (1.0 - base) * share;
}

bool offered(const std::optional<Rollout>& rollout, double bucket, TimePoint now) {
    return !rollout || bucket < offered_fraction(*rollout, now);
}

std::expected<double, std::string> stable_bucket(const std::filesystem::path& file, const Random& random) {
    if (auto kept = read_bucket(file)) return *kept;
    // A bucket of 1.0 would be refused when read back, and no fraction could exceed it.
    const double drawn = std::clamp(random(), 0.0, 0.999999999);
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, drawn);
    if (error != std::errc()) return std::unexpected(std::string("cannot write the update bucket"));
    if (auto written = platform::replace_file_with(file, std::string_view(text, end)); !written)
        return std::unexpected("cannot write " + path_to_utf8(file) + ": " + written.error());
    return drawn;
}

}  // namespace quorvel::server_manners
