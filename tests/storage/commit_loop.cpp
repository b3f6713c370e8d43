// Commits a growing counter into a vault file for ever, printing each value once its commit
// has returned (after a first line "ready"); the crash test kills it at random moments.
//
//   quorvel_vault_commit_loop VAULT_FILE MASTER_KEY_HEX
#include <cstdio>
#include <string>
#include <vector>

#include "db/vault.h"

using namespace quorvel::db;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s VAULT_FILE MASTER_KEY_HEX\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    std::vector<std::uint8_t> master;
    for (std::string hex = argv[2]; hex.size() >= 2; hex.erase(0, 2))
        master.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(0, 2), nullptr, 16)));
    auto key = vault::KeyProvider::from_bytes(master);
    if (!key) return std::fprintf(stderr, "%s\n", key.error().c_str()), 1;

    vault::Vault v;
    if (auto loaded = v.load(file, *key); !loaded) return std::fprintf(stderr, "load: %s\n", loaded.error().c_str()), 1;
    auto client = v.load_client("counter");
    if (!client) return std::fprintf(stderr, "client: %s\n", client.error().c_str()), 1;
    auto stored = client->read_store("n");
    if (!stored || !*stored) return std::fprintf(stderr, "no counter\n"), 1;
    unsigned long long n = std::stoull(std::string((*stored)->begin(), (*stored)->end()));

    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        std::string next = std::to_string(++n);
        if (auto put = client->insert_store("n", std::vector<std::uint8_t>(next.begin(), next.end())); !put)
            return std::fprintf(stderr, "insert: %s\n", put.error().c_str()), 1;
        v.write_client(*client);
        if (auto committed = v.commit(file, *key, 10); !committed)
            return std::fprintf(stderr, "commit: %s\n", committed.error().c_str()), 1;
        std::printf("%llu\n", n);
        std::fflush(stdout);
    }
}
