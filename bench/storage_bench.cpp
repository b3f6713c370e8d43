// Storage benchmarks (run inside tests/support/with-keyring.sh; see bench/storage.sh):
//   - "db_open" with an existing vault against one scrypt derivation at work factor 19, the floor
//     that opening cannot go below (the vault is loaded once, which is one such derivation);
//   - "settings_get" and "settings_set" per call, through the command table as the page calls them.
// Measurements only: nothing here passes or fails.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "app/commands.h"
#include "crypto/crypto.h"
#include "db/database.h"
#include "shell_core/dispatch.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvel;
using nlohmann::json;

void BM_Scrypt_WorkFactor19(benchmark::State& state) {
    std::array<std::uint8_t, 32> pass{};
    std::array<std::uint8_t, 44> salt{};
    std::array<std::uint8_t, 32> out{};
    (void)db::crypto::random_bytes(pass);
    (void)db::crypto::random_bytes(salt);
    for (auto _ : state) {
        auto ok = db::crypto::scrypt(pass, salt, 19, 8, 1, out);
        if (!ok) state.SkipWithError(ok.error().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Scrypt_WorkFactor19)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DbOpen_ExistingVault(benchmark::State& state) {
    test::TempDir tmp;
    const auto dir = tmp.path() / "local";
    db::DbState db_state;
    // The first open creates the master key, the vault and the database; it is not measured.
    if (auto first = db::open_database_in(dir, db_state); !first) {
        state.SkipWithError(db::text_of(first.error()).c_str());
        return;
    }
    for (auto _ : state) {
        auto opened = db::open_database_in(dir, db_state);
        if (!opened) state.SkipWithError(db::text_of(opened.error()).c_str());
    }
}
BENCHMARK(BM_DbOpen_ExistingVault)->Unit(benchmark::kMillisecond)->Iterations(5);

// One open database for the settings benchmarks, reached through the command table.
struct OpenApp {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    bool ok = false;
    OpenApp() {
        app.states().manage<db::DbState>();
        ok = static_cast<bool>(call("db_open", json::object()));
    }
    CommandResult call(std::string_view name, const json& args) {
        CommandResult result = std::unexpected(std::string("no reply"));
        dispatch(app, command_table(), name, args, [&](CommandResult r) { result = std::move(r); });
        return result;
    }
};

OpenApp& open_app() {
    static OpenApp instance;
    return instance;
}

void BM_SettingsGet(benchmark::State& state) {
    auto& app = open_app();
    if (!app.ok) return state.SkipWithError("db_open failed");
    (void)app.call("settings_set", {{"settKey", "ui.language"}, {"settVal", "\"de\""}});
    const json args = {{"settKey", "ui.language"}};
    for (auto _ : state) {
        auto r = app.call("settings_get", args);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SettingsGet)->Unit(benchmark::kMicrosecond);

void BM_SettingsSet(benchmark::State& state) {
    auto& app = open_app();
    if (!app.ok) return state.SkipWithError("db_open failed");
    std::size_t i = 0;
    for (auto _ : state) {
        // Alternating values: every call really replaces the row.
        auto r = app.call("settings_set", {{"settKey", "ui.language"}, {"settVal", (i++ & 1) ? "\"de\"" : "\"en\""}});
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_SettingsSet)->Unit(benchmark::kMicrosecond);

// The console report plus the one figure that matters for db_open: how far above the floor.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) real_ms_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto scrypt = find("BM_Scrypt_WorkFactor19");
        auto open = find("BM_DbOpen_ExistingVault");
        if (scrypt && open && *scrypt > 0)
            std::printf("\ndb_open (existing vault) / scrypt at work factor 19: %.2f (%.0f ms / %.0f ms)\n",
                        *open / *scrypt, *open, *scrypt);
    }

private:
    std::optional<double> find(const std::string& prefix) const {
        for (const auto& [name, ms] : real_ms_)
            if (name.starts_with(prefix)) return ms;
        return std::nullopt;
    }
    std::map<std::string, double> real_ms_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
