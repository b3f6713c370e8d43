// Writes the binary seeds that cannot be copied from the tests' fixtures: age files under the
// age target's fixed passphrase, serialised vault states, and their LZ4 blocks. The states are
// the shapes the storage tests use (the program's own vault, an expiring record, secret records,
// two clients); age files get a fresh salt and nonce each run, so their bytes change but not
// what they exercise.
//
//   fuzz_make_seeds CORPUS_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lz4.h>

#include "crypto/age.h"
#include "db/vault_state.h"

namespace {

using namespace quorvel::db;
namespace fs = std::filesystem;

// Must match age_fuzz.cpp.
constexpr std::string_view passphrase = "quorvel fuzzing passphrase";

bool write(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

SecureBytes bytes_of(std::string_view text) { return SecureBytes(text.begin(), text.end()); }

std::vector<std::pair<std::string, vault::State>> states() {
    using vault::State;
    std::vector<std::pair<std::string, State>> out;
    out.emplace_back("empty", State{});

    SecureBytes db_key(32);
    for (std::size_t i = 0; i < db_key.size(); ++i) db_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    State program;
    program.clients[vault::client_id("quorvel")].store["db_key_v1"] = {db_key, std::nullopt};
    out.emplace_back("program", program);

    State expiring = program;
    expiring.clients[vault::client_id("quorvel")].store["later"] = {bytes_of("v"), 1700000000};
    out.emplace_back("expiring", expiring);

    State secrets = program;
    auto& client = secrets.clients[vault::client_id("quorvel")];
    client.secrets["loc/a"] = bytes_of("sealed secret");
    client.keys["loc/a"] = bytes_of("record key");
    out.emplace_back("secrets", secrets);

    State two = program;
    two.clients[vault::client_id("other")].store["k"] = {bytes_of(""), std::nullopt};
    out.emplace_back("two-clients", two);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    bool ok = true;

    const std::string plaintexts[] = {"", "a", "hello, vault", std::string(200, 'x'), std::string(3000, '\x5a')};
    int n = 0;
    for (const std::string& plain : plaintexts) {
        const int work_factor = 1 + n % 4;
        auto file =
            age::encrypt({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()},
                         {reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()}, work_factor);
        ok = ok && file && write(corpus / "age" / ("seed-" + std::to_string(n++) + ".age"), *file);
    }

    for (const auto& [name, state] : states()) {
        const SecureBytes plain = vault::serialise(state);
        ok = ok && write(corpus / "vault_state" / (name + ".bin"), plain);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
        const int size =
            LZ4_compress_default(reinterpret_cast<const char*>(plain.data()), reinterpret_cast<char*>(block.data()),
                                 static_cast<int>(plain.size()), static_cast<int>(block.size()));
        block.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        ok = ok && size > 0 && write(corpus / "vault_lz4" / (name + ".lz4"), block);
    }
    if (!ok) std::fprintf(stderr, "fuzz_make_seeds: could not write every seed\n");
    return ok ? 0 : 1;
}
