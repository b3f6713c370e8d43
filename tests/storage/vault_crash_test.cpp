// A vault commit killed at any moment: the file always opens with the master key and holds the
// state before or after the commit that was under way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "db/vault.h"
#include "storage_fixture.h"

extern char** environ;

namespace quorvel::db::vault {
namespace {

using test::Bytes;

// The counter a vault file holds, or the reason it cannot be read.
std::expected<unsigned long long, std::string> counter_in(const std::filesystem::path& file, const KeyProvider& key) {
    Vault v;
    if (auto loaded = v.load(file, key); !loaded) return std::unexpected(loaded.error());
    auto client = v.load_client("counter");
    if (!client) return std::unexpected(client.error());
    auto value = client->read_store("n");
    if (!value || !*value) return std::unexpected(std::string("no counter"));
    return std::stoull(std::string((*value)->begin(), (*value)->end()));
}

// Every complete line the child has printed so far, the last one being the latest commit.
struct ChildOutput {
    int fd;
    std::string pending;
    std::optional<unsigned long long> last;
    int commits = 0;
    // The first line, "ready": the loop has loaded the vault and starts committing.
    bool wait_ready() {
        pollfd p{fd, POLLIN, 0};
        while (pending.find('\n') == std::string::npos) {
            if (poll(&p, 1, 20000) != 1) return false;
            char buf[64];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
        bool ready = pending.starts_with("ready\n");
        pending.erase(0, pending.find('\n') + 1);
        return ready;
    }
    // Reads to the end once the loop is dead.
    void drain() {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            last = std::stoull(pending.substr(0, nl));
            ++commits;
        }
    }
};

TEST(VaultCrash, AKilledCommitLeavesTheOldOrTheNewStateAndNothingInTheWay) {
    test::TempDir tmp;
    const auto file = tmp / std::string(file_name);
    const Bytes master = test::random_key();
    const auto key = KeyProvider::from_bytes(master).value();
    {
        State state;
        ClientState counter;
        counter.store.emplace("n", StoreRecord{secure_copy(test::to_bytes("0")), {}});
        state.clients.emplace(client_id("counter"), std::move(counter));
        test::write_vault(file, state, master);
    }

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // A commit at the test's work factor takes a few milliseconds: kills land before, inside
    // and after the write, the flush and the rename.
    std::uniform_int_distribution<int> delay_us(0, 40000);
    const std::regex temporary(R"(\.vault\.hold\.[0-9a-f]{12})");

    unsigned long long expected = 0;
    int total_commits = 0;
    int killed_mid_commit = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string file_arg = file.string(), key_arg = test::hex(master);
        char* argv[] = {const_cast<char*>(QUORVEL_COMMIT_LOOP), file_arg.data(), key_arg.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, QUORVEL_COMMIT_LOOP, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        ChildOutput printed{out[0], {}, {}};
        const bool ready = printed.wait_ready();

        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(ready) << "the commit loop did not start";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the commit loop stopped by itself (status " << status << ")";
        printed.drain();
        close(out[0]);
        total_commits += printed.commits;
        if (printed.last) {
            ASSERT_EQ(*printed.last, expected + printed.commits) << "the loop started from the file's counter";
            expected = *printed.last;
        }

        // The last reported commit is on disk; the one under way may or may not have landed.
        auto held = counter_in(file, key);
        ASSERT_TRUE(held) << held.error();
        ASSERT_TRUE(*held == expected || *held == expected + 1)
            << "file holds " << *held << ", last commit " << expected;
        if (*held == expected + 1) ++killed_mid_commit;
        expected = *held;

        // Whatever the kill left beside the vault is a temporary file under a fresh random
        // name: the next commit never meets it.
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
            std::string name = entry.path().filename().string();
            if (name == file_name) continue;
            ASSERT_TRUE(std::regex_match(name, temporary)) << "unexpected file " << name;
        }
    }
    long left =
        std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()) - 1;
    RecordProperty("temporary_files_left", static_cast<int>(left));
    RecordProperty("commits", total_commits);
    RecordProperty("kills_after_rename_before_report", killed_mid_commit);
    // The kills must really have met commits under way, or nothing was tested.
    EXPECT_GT(total_commits, 0);
    EXPECT_GT(killed_mid_commit, 0);
}

}  // namespace
}  // namespace quorvel::db::vault
