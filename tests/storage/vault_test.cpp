// The vault file: its layout, the state serialisation, strict reading and the atomic commit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

#include "crypto/age.h"
#include "db/vault.h"
#include "db/vault_state.h"
#include "storage_fixture.h"

namespace quorvel::db::vault {
namespace {

using test::Bytes;
using test::to_bytes;

// Exercises the vault from the inside out: the state's byte encoding, a client's records in
// memory, then whole files on disk. The plain tests need no folder; those on this fixture get a
// fresh one and a master key of their own. On disk, a commit wraps the encoded state in LZ4, an
// age envelope and a seven-byte header, and loading undoes these layers in reverse. A change goes
// through a client, write_client and commit, and is then read back through a second Vault, so the
// result comes from the file and not from memory.
class VaultFile : public test::StorageTest {};

TEST(VaultState, SerialisesAndReadsBackEveryField) {
    State state = test::vault_state(Bytes(32, 7));
    ClientState other;
    // This expiry lies in November 2023, so the record has already run out. It must still survive
    // the round trip, because the test reads the map directly and expiry is applied in read_store.
    other.store.emplace("a", StoreRecord{secure_copy(to_bytes("x")), 1700000000});
    // An empty value without an expiry: both must come back as they are, not as a dropped record.
    other.store.emplace("b", StoreRecord{SecureBytes{}, std::nullopt});
    other.secrets.emplace("loc", secure_copy(to_bytes("sealed")));
    other.keys.emplace("k", secure_copy(to_bytes("key")));
    state.clients.emplace(client_id("other"), std::move(other));

    SecureBytes bytes = serialise(state);
    auto back = deserialise(bytes);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->clients.size(), 2u);
    const ClientState& o = back->clients.at(client_id("other"));
    EXPECT_EQ(test::plain(o.store.at("a").value), to_bytes("x"));
    EXPECT_EQ(o.store.at("a").expires_at, 1700000000u);
    EXPECT_FALSE(o.store.at("b").expires_at);
    EXPECT_EQ(test::plain(o.secrets.at("loc")), to_bytes("sealed"));
    EXPECT_EQ(test::plain(o.keys.at("k")), to_bytes("key"));
    EXPECT_EQ(serialise(*back), bytes);  // one state, one encoding
}

TEST(VaultState, TheProgramsStateIsByteForByteAsDocumented) {
    // docs/vault-format.md walks through exactly these bytes.
    const Bytes key(32, 0xAB);
    // The helper builds the state from the program's own constants, while the expected bytes spell
    // out "quorvel" and "db_key_v1". Changing either constant therefore fails here, as it would
    // make existing vaults unreadable to the program.
    SecureBytes bytes = serialise(test::vault_state(key));
    // Format byte 1, then the number of clients, 1, as four little-endian bytes.
    Bytes expected = {0x01, 0x01, 0x00, 0x00, 0x00};
    auto id = client_id("quorvel");
    expected.insert(expected.end(), id.begin(), id.end());
    // One store record, then the length of its name, 9, both as four little-endian bytes.
    for (std::uint8_t b : {0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}) expected.push_back(b);
    for (char c : std::string("db_key_v1")) expected.push_back(static_cast<std::uint8_t>(c));
    for (std::uint8_t b : {0x20, 0x00, 0x00, 0x00}) expected.push_back(b);
    expected.insert(expected.end(), key.begin(), key.end());
    // Nine zero bytes: one for the absent expiry, then two four-byte counts for the client's empty
    // secrets and keys.
    for (std::uint8_t b : {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) expected.push_back(b);
    EXPECT_EQ(test::plain(bytes), expected);
    // 5 for format and client count, 32 for the id, 8 for record count and name length, 9 for the
    // name, 4 for the value length, 32 for the key and 9 zeros make 99.
    EXPECT_EQ(bytes.size(), 99u);
    EXPECT_EQ(test::hex(id), test::hex(crypto::sha256(to_bytes("quorvel-vault-client-id-v1:quorvel"))));
}

TEST(VaultState, RefusesWhatItWouldNotHaveWritten) {
    SecureBytes good = serialise(test::vault_state(Bytes(32, 1)));
    EXPECT_TRUE(deserialise(good));
    EXPECT_EQ(deserialise({}).error(), "vault state is malformed: empty");
    SecureBytes other_format = good;
    other_format[0] = 2;
    EXPECT_EQ(deserialise(other_format).error(), "vault state is malformed: unknown format 2");
    SecureBytes trailing = good;
    trailing.push_back(0);
    EXPECT_EQ(deserialise(trailing).error(), "vault state is malformed: trailing bytes");
    // Each cut from 1 to 98 bytes must be refused, so no prefix of a state passes for a smaller
    // one.
    for (std::size_t keep = 1; keep < good.size(); ++keep)
        EXPECT_FALSE(deserialise(std::span(good).first(keep))) << keep;
    SecureBytes bad_flag = good;
    bad_flag[bad_flag.size() - 9] = 2;  // the expiry flag before the two empty counts
    EXPECT_EQ(deserialise(bad_flag).error(), "vault state is malformed: bad store record expiry flag");
}

TEST(VaultState, ExpiredRecordsReadAsAbsent) {
    Vault v;
    auto client = v.create_client("quorvel").value();
    ASSERT_TRUE(client.insert_store("old", to_bytes("x"), 1));
    // 2^40 is far ahead only when counted in seconds; as milliseconds it would fall in 2004 and
    // this record would read as expired too.
    ASSERT_TRUE(client.insert_store("new", to_bytes("y"), std::uint64_t{1} << 40));
    // The outer value() asserts that the read itself succeeded: an expired record is an empty
    // result, not an error, just like the name that was never stored.
    EXPECT_FALSE(client.read_store("old").value());
    EXPECT_EQ(test::plain(*client.read_store("new").value()), to_bytes("y"));
    EXPECT_FALSE(client.read_store("never").value());
}

TEST(VaultKeyProvider, NeedsExactly32Bytes) {
    EXPECT_EQ(KeyProvider::from_bytes(Bytes(31)).error(), "key provider needs a 32-byte key, got 31 bytes");
    EXPECT_FALSE(KeyProvider::from_bytes(Bytes(33)));
    EXPECT_TRUE(KeyProvider::from_bytes(Bytes(32)));
}

TEST(VaultClient, MissingClientHasTheStoresText) {
    Vault v;
    EXPECT_EQ(v.load_client("quorvel").error(), "error loading client data; no data present");
    auto client = v.create_client("quorvel").value();
    v.write_client(client);
    EXPECT_TRUE(v.load_client("quorvel"));
    EXPECT_FALSE(v.load_client("other"));
}

TEST(VaultTemporaryName, IsTheFileNameDotTwelveLowerCaseHexDigits) {
    const std::filesystem::path file = "/x/.vault.hold";
    auto a = temporary_path(file).value().string();
    auto b = temporary_path(file).value().string();
    // A dot and twelve digits add 13 characters, so the 14-character path grows to 27 and the
    // digits start at index 15, which is where the search below begins.
    ASSERT_EQ(a.size(), file.string().size() + 13);
    EXPECT_TRUE(a.starts_with("/x/.vault.hold."));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", file.string().size() + 1), std::string::npos);
    EXPECT_NE(a, b);
}

TEST_F(VaultFile, CommitWritesMagicVersionAndAnAgeEnvelopeAtWorkFactor19) {
    const Bytes master = test::random_key();
    auto key = KeyProvider::from_bytes(master).value();
    Vault v;
    auto client = v.create_client("quorvel").value();
    ASSERT_TRUE(client.insert_store("db_key_v1", Bytes(32, 9)));
    v.write_client(client);
    ASSERT_TRUE(v.commit(vault_file(), key));

    const std::string file = test::read_file(vault_file());
    // The length is passed explicitly because the version's high byte is zero and would otherwise
    // end the string at six characters.
    EXPECT_EQ(file.substr(0, 7), std::string("PARTI\x03\x00", 7));
    EXPECT_EQ(file.substr(7, 22), "age-encryption.org/v1\n");
    // 7 header bytes and the 22-byte age line put the recipient line at offset 29. Its last field
    // is the scrypt work factor, which write_vault cannot show because it picks 10.
    const std::size_t stanza_end = file.find('\n', 29);
    EXPECT_TRUE(file.substr(29, stanza_end - 29).ends_with(" 19")) << file.substr(29, stanza_end - 29);
    // 173 bytes + the compressed state + one chunk's tag.
    EXPECT_GT(file.size(), 173u + 16u);
    // Nothing but the vault is left in the folder.
    std::size_t files = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir)) files += (void(f), 1);
    EXPECT_EQ(files, 1u);

    Vault again;
    ASSERT_TRUE(again.load(vault_file(), key));
    EXPECT_EQ(test::plain(*again.load_client("quorvel").value().read_store("db_key_v1").value()), Bytes(32, 9));
}

TEST_F(VaultFile, ReadingChecksLengthMagicVersionAndKeyInThatOrder) {
    const Bytes master = test::random_key();
    auto key = KeyProvider::from_bytes(master).value();
    test::write_vault(vault_file(), test::vault_state(Bytes(32, 1)), master);
    const std::string good = test::read_file(vault_file());
    Vault v;
    ASSERT_TRUE(v.load(vault_file(), key));

    // Replaces the file and loads it into a new Vault, so nothing from an earlier load can hide a
    // failure. The file keeps the last content given.
    auto load_error = [&](const std::string& content) {
        test::write_file(vault_file(), content);
        Vault fresh;
        auto loaded = fresh.load(vault_file(), key);
        return loaded ? std::string("<loaded>") : loaded.error();
    };
    // One byte below the minimum, with magic and version intact, so only the length can be the
    // cause.
    EXPECT_EQ(load_error(good.substr(0, 172)), "vault file is too short: 172 bytes, at least 173 expected");
    EXPECT_EQ(load_error(""), "vault file is too short: 0 bytes, at least 173 expected");
    EXPECT_EQ(load_error("PARTX" + good.substr(5)), "not a vault file (wrong magic)");
    EXPECT_EQ(load_error(good.substr(0, 5) + std::string("\x04\x00", 2) + good.substr(7)),
              "unsupported vault file version 4 (expected 3)");
    // The version is two little-endian bytes: 0x03 + 0x01 * 256 = 259. A reader that looked only
    // at the first byte would accept this file.
    EXPECT_EQ(load_error(good.substr(0, 5) + std::string("\x03\x01", 2) + good.substr(7)),
              "unsupported vault file version 259 (expected 3)");
    // Losing the last byte leaves the header whole, so the key is accepted and the failure shows
    // up only in the payload.
    EXPECT_EQ(load_error(good.substr(0, good.size() - 1)),
              "vault file could not be decrypted: age: failed to decrypt the last payload chunk (changed or truncated "
              "file)");
    // Puts the good file back, so that the next load can fail only because of its key.
    EXPECT_EQ(load_error(good), "<loaded>");

    Vault other;
    auto wrong = other.load(vault_file(), KeyProvider::from_bytes(test::random_key()).value());
    EXPECT_EQ(wrong.error(), "vault file could not be decrypted: age: incorrect passphrase");

    std::filesystem::remove(vault_file());
    EXPECT_EQ(other.load(vault_file(), key).error(), "could not read the vault file: No such file or directory");
}

TEST_F(VaultFile, AgeEnvelopeAroundAnInvalidLz4BlockIsRefused) {
    const Bytes master = test::random_key();
    auto key = KeyProvider::from_bytes(master).value();
    // A block whose token promises 15+ literals that are not there.
    auto envelope = age::encrypt(Bytes{0xF0, 0xFF, 0xFF}, master, 10).value();
    // Token 0xF0 announces 15 literals plus extension bytes, and each 0xFF adds 255 and asks for
    // another, so the block ends inside its own length. The envelope itself decrypts, which takes
    // decode_file as far as the LZ4 step.
    Bytes file = to_bytes(std::string("PARTI\x03\x00", 7));
    file.insert(file.end(), envelope.begin(), envelope.end());
    EXPECT_EQ(decode_file(file, key).error(), "vault payload is not a valid LZ4 block");
}

TEST_F(VaultFile, CommitThatFailsBeforeItsRenameLeavesThePreviousVaultReadable) {
    const Bytes master = test::random_key();
    auto key = KeyProvider::from_bytes(master).value();
    test::write_vault(vault_file(), test::vault_state(Bytes(32, 1)), master);
    // Holds names and content hashes, so a leftover temporary file shows up as an extra entry and
    // a touched vault as a different hash.
    const auto before = test::snapshot(dir);

    Vault v;
    ASSERT_TRUE(v.load(vault_file(), key));
    auto client = v.load_client("quorvel").value();
    ASSERT_TRUE(client.insert_store("db_key_v1", Bytes(32, 2)));
    v.write_client(client);

    // A file-size limit makes the write of the temporary file fail with EFBIG: a real failure
    // of the operating system between creation and rename.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 100 bytes is less than the smallest vault file, 173, so the write cannot complete. Only the
    // soft limit is lowered, which lets the process raise it again.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto committed = v.commit(vault_file(), key);
    // Restored before the result is checked: the limit holds for the whole process, and a failing
    // ASSERT would return from the test with it still in place.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "could not write the vault file: File too large");
    EXPECT_EQ(test::snapshot(dir), before);  // same files (no temporary left), same bytes
    Vault again;
    ASSERT_TRUE(again.load(vault_file(), key));
    EXPECT_EQ(test::plain(*again.load_client("quorvel").value().read_store("db_key_v1").value()), Bytes(32, 1));
}

TEST_F(VaultFile, CommitOntoAFolderFailsAndLeavesNoTemporaryFile) {
    const Bytes master = test::random_key();
    auto key = KeyProvider::from_bytes(master).value();
    // A folder with something in it takes the vault's name, so the temporary file can be written
    // but the rename over it fails.
    std::filesystem::create_directories(vault_file() / "occupied");
    Vault v;
    v.write_client(v.create_client("quorvel").value());
    auto committed = v.commit(vault_file(), key);
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().starts_with("could not replace the vault file: ")) << committed.error();
    std::size_t files = 0;
    // The iterator does not descend, so "occupied" is not counted; the void cast only marks f as
    // used.
    for (const auto& f : std::filesystem::directory_iterator(dir)) files += (void(f), 1);
    EXPECT_EQ(files, 1u);  // the folder in the way, nothing else
}

}  // namespace
}  // namespace quorvel::db::vault
