// quorvel-vault: a small support program around the vault's formats.
//
//   quorvel-vault age-encrypt --passphrase-file P [--work-factor N] IN OUT
//   quorvel-vault age-decrypt --passphrase-file P [--max-work-factor N] IN OUT
//   quorvel-vault inspect [--dir LOCAL_DATA_DIR]
//
// The passphrase is the file's bytes without one trailing line break. inspect reads the master
// key from the credential store (it never creates or converts one) and lists the vault's
// clients and record names with their lengths; it never prints a value. Exit 0 on success,
// otherwise one line on standard error and exit 1 (2 for a wrong command line).
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/app_handle.h"
#include "crypto/age.h"
#include "crypto/secure_buffer.h"
#include "db/key_vault.h"
#include "db/vault.h"
#include "platform/credential_store.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "platform/user_dirs.h"

namespace {

using namespace quorvel;

// Encrypts or decrypts a file with a passphrase, or lists what a vault holds without its values.
// main picks the command, each command parses its own options, and errors travel back as text
// until fail or bad_usage prints them and gives the exit code. The age commands read their input
// whole and write the output only after the cryptographic step has succeeded, so a wrong
// passphrase leaves OUT as it was. Listing a vault only reads: the key comes from the credential
// store, goes through a KeyProvider and opens the vault file. Buffers that held the passphrase,
// the key or decrypted text are wiped once their content has been copied or written.
constexpr std::string_view usage =
    "usage: quorvel-vault age-encrypt --passphrase-file P [--work-factor N] IN OUT\n"
    "       quorvel-vault age-decrypt --passphrase-file P [--max-work-factor N] IN OUT\n"
    "       quorvel-vault inspect [--dir LOCAL_DATA_DIR]\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "quorvel-vault: %s\n", message.c_str());
    return 1;
}

int bad_usage(const std::string& message) {
    // %s needs a terminated string, and usage.data() is one only because usage views a whole
    // literal; a view of part of a string wouldn't do.
    std::fprintf(stderr, "quorvel-vault: %s\n%s", message.c_str(), usage.data());
    return 2;
}

// work_factor takes the number of either flag, --work-factor or --max-work-factor, since a command
// accepts only one of them.
struct Options {
    std::optional<std::string> passphrase_file;
    std::optional<int> work_factor;
    std::optional<std::string> dir;
    std::vector<std::string> positional;
};

// Accepts only text that is a number to its last character. "12x" stops early and is refused, as
// are empty text, a leading space or plus sign, and numbers too large for int.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The result is the error text, so nullopt means success. work_factor_flag also tells the commands
// apart: if it is empty, no work factor is accepted and --dir is. Parsing starts at 2 because
// argv[1] is the command.
std::optional<std::string> parse_options(int argc, char** argv, std::string_view work_factor_flag, Options& out) {
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't see it again. It is
        // taken even if it starts with two dashes; at the end of the line the result is nullopt.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--passphrase-file") {
            out.passphrase_file = value();
            if (!out.passphrase_file) return "--passphrase-file needs a file";
        } else if (!work_factor_flag.empty() && arg == work_factor_flag) {
            auto text = value();
            auto n = text ? parse_int(*text) : std::nullopt;
            // In the age format the work factor is the exponent of scrypt's cost, so each step
            // doubles the work: 18 stands for 2^18.
            if (!n || *n < 1 || *n > 30) return std::string(work_factor_flag) + " needs a number from 1 to 30";
            out.work_factor = n;
        } else if (work_factor_flag.empty() && arg == "--dir") {
            out.dir = value();
            if (!out.dir) return "--dir needs a folder";
        } else if (arg.starts_with("--")) {
            // Only two dashes mark an option, so "-" and "-x" count as file names. A file whose
            // name starts with two dashes can be given as ./--name.
            return "unknown option " + std::string(arg);
        } else {
            out.positional.emplace_back(arg);
        }
    }
    return std::nullopt;
}

std::expected<db::SecureBytes, std::string> read_passphrase(const std::string& file) {
    auto bytes = platform::read_whole_file(file);
    if (!bytes) return std::unexpected("cannot read " + file + ": " + bytes.error());
    // The copy has to be made before the plain buffer is wiped; from then on the passphrase is
    // held only in the SecureBytes.
    db::SecureBytes pass = db::secure_copy(*bytes);
    db::wipe(*bytes);
    // The order matters, since a Windows line break ends in \n: "abc\r\n" loses both characters,
    // while "abc\n\n" loses only the last and keeps one line break in the passphrase.
    if (!pass.empty() && pass.back() == '\n') pass.pop_back();
    if (!pass.empty() && pass.back() == '\r') pass.pop_back();
    // Also catches a file that held nothing but a line break.
    if (pass.empty()) return std::unexpected(file + " holds no passphrase");
    return pass;
}

// Usage errors are found before any file is opened, and the passphrase is read before IN. Both
// directions put their result in output and share the writing step.
int age_command(int argc, char** argv, bool encrypt) {
    Options options;
    if (auto error = parse_options(argc, argv, encrypt ? "--work-factor" : "--max-work-factor", options))
        return bad_usage(*error);
    if (!options.passphrase_file) return bad_usage("--passphrase-file is required");
    if (options.positional.size() != 2) return bad_usage("give IN and OUT");
    auto pass = read_passphrase(*options.passphrase_file);
    if (!pass) return fail(pass.error());
    const std::string& in = options.positional[0];
    const std::string& out = options.positional[1];
    auto input = platform::read_whole_file(in);
    if (!input) return fail("cannot read " + in + ": " + input.error());

    std::vector<std::uint8_t> output;
    if (encrypt) {
        auto file = db::age::encrypt(*input, *pass, options.work_factor.value_or(db::age::default_work_factor));
        if (!file) return fail(file.error());
        output = std::move(*file);
    } else {
        auto plain = db::age::decrypt(*input, *pass, options.work_factor.value_or(db::age::default_max_work_factor));
        if (!plain) return fail(plain.error());
        output.assign(plain->begin(), plain->end());
    }
    // Folds creating, writing and committing into one result, so one message below covers all
    // three. The file object is gone when the lambda returns.
    auto written = [&]() -> std::expected<void, std::string> {
        auto file = platform::ReplacementFile::create(out, platform::Durability::Synced);
        if (!file) return std::unexpected(file.error());
        if (auto ok = file->write(std::string_view(reinterpret_cast<const char*>(output.data()), output.size())); !ok)
            return ok;
        return file->commit();
    }();
    // Stands before the error return, so decrypted text is cleared from output even if writing
    // failed. Encrypted output needs no wiping.
    if (!encrypt) db::wipe(output);
    if (!written) return fail("cannot write " + out + ": " + written.error());
    return 0;
}

// Gives two digits a byte, high half first, so 0x0a becomes "0a". The inner += returns s, which
// lets both digits be added in one statement.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) (s += digits[b >> 4]) += digits[b & 15];
    return s;
}

int inspect(int argc, char** argv) {
    Options options;
    if (auto error = parse_options(argc, argv, "", options)) return bad_usage(*error);
    if (!options.positional.empty()) return bad_usage("inspect takes no file names");
    std::filesystem::path dir;
    if (options.dir) {
        // Used exactly as given; app_identifier is appended only to the default folder below. A
        // caller of --dir therefore names the folder that holds the vault file itself.
        dir = *options.dir;
    } else {
        auto base = platform::local_data_dir();
        if (!base) return fail(base.error());
        dir = *base / std::string(app_identifier);
    }

    auto entry =
        platform::CredentialEntry::create(db::credential_target, db::credential_service, db::credential_account);
    if (!entry) return fail(entry.error());
    auto secret = entry->get_secret();
    if (!secret) return fail("cannot read the master key: " + secret.error().message);
    db::SecureBytes master = db::secure_copy(*secret);
    db::wipe(*secret);
    // 32 bytes are always taken as the raw key. Any other length is tried as the key's text form,
    // and the decoded key stays in memory: the entry isn't rewritten.
    if (master.size() != 32) {
        auto decoded = db::decode_master_key_text(master, platform::secret_text_encoding());
        if (!decoded)
            return fail("the master key in the credential store has " + std::to_string(master.size()) +
                        " bytes (expected 32)");
        master = std::move(*decoded);
    }
    auto key = db::vault::KeyProvider::from_bytes(master);
    if (!key) return fail(key.error());

    const std::filesystem::path file = dir / db::vault::file_name;
    db::vault::Vault vault;
    if (auto loaded = vault.load(file, *key); !loaded) return fail(file.string() + ": " + loaded.error());

    std::printf("vault %s\n", file.string().c_str());
    // The listed clients are told apart by id, so the one known path is turned into its id and
    // compared. Other clients are shown by their hex id alone.
    const auto known = db::vault::client_id(db::vault_client_path);
    for (const auto& [id, client] : vault.state().clients) {
        // The strings behind both c_str() calls are temporaries that live until the end of this
        // statement, so they must not be moved into pointer variables before the call.
        std::printf("client %s%s\n", hex(id).c_str(),
                    id == known ? (" (" + std::string(db::vault_client_path) + ")").c_str() : "");
        for (const auto& [name, record] : client.store) {
            // Only the length is printed, never the value, and the secrets and keys below keep the
            // same rule.
            std::printf("  store %s: %zu bytes", name.c_str(), record.value.size());
            if (record.expires_at)
                std::printf(", expires at %llu", static_cast<unsigned long long>(*record.expires_at));
            std::printf("\n");
        }
        for (const auto& [name, bytes] : client.secrets)
            std::printf("  secret %s: %zu bytes\n", name.c_str(), bytes.size());
        for (const auto& [name, bytes] : client.keys) std::printf("  key %s: %zu bytes\n", name.c_str(), bytes.size());
    }
    return 0;
}

}  // namespace

// The command word decides alone, so options can't stand before it.
int main(int argc, char** argv) {
    if (argc < 2) return bad_usage("no command given");
    const std::string_view command = argv[1];
    if (command == "age-encrypt") return age_command(argc, argv, true);
    if (command == "age-decrypt") return age_command(argc, argv, false);
    if (command == "inspect") return inspect(argc, argv);
    // Help that was asked for goes to standard output with exit code 0, while the same text after
    // a wrong command line goes to standard error with 2.
    if (command == "--help" || command == "-h") {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    return bad_usage("unknown command " + std::string(command));
}
