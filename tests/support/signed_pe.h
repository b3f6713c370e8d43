#pragma once
// Windows programs for installer tests, made at test time: a tiny hand-made PE file, a test CA
// with a code-signing certificate (the openssl tool), signatures by osslsigncode, and a fake
// `wine` that records what it was asked to start.
//
//     test::CodeSigning ca(tmp / "ca");                  // CA + signer, made now
//     test::write_tiny_pe(tmp / "app.exe");
//     ca.sign(tmp / "app.exe", tmp / "signed.exe");
//     test::FakeWine wine(tmp / "bin");                  // first on PATH until destroyed
//     ... wine.started() ...
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel::test {

inline void run_tool(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string shell_quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A minimal 64-bit Windows GUI program with one section whose code returns at once: a valid
// PE image that signing tools and loaders accept, 1 KiB in all.
inline std::string tiny_pe_bytes() {
    std::string b(0x400, '\0');
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put64 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'M';
    b[1] = 'Z';
    put32(0x3C, 0x40);  // e_lfanew
    b.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t coff = 0x44;
    put16(coff + 0, 0x8664);   // AMD64
    put16(coff + 2, 1);        // one section
    put16(coff + 16, 240);     // optional header size (PE32+, 16 directories)
    put16(coff + 18, 0x0022);  // executable, large-address aware
    const std::size_t opt = coff + 20;
    put16(opt + 0, 0x20B);            // PE32+
    b[opt + 2] = 14;                  // linker version
    put32(opt + 4, 0x200);            // size of code
    put32(opt + 16, 0x1000);          // entry point
    put32(opt + 20, 0x1000);          // base of code
    put64(opt + 24, 0x140000000ULL);  // image base
    put32(opt + 32, 0x1000);          // section alignment
    put32(opt + 36, 0x200);           // file alignment
    put16(opt + 40, 6);               // OS version 6.0
    put16(opt + 48, 6);               // subsystem version 6.0
    put32(opt + 56, 0x2000);          // size of image
    put32(opt + 60, 0x200);           // size of headers
    put16(opt + 68, 2);               // Windows GUI
    put16(opt + 70, 0x8160);          // DLL characteristics: ASLR, NX, terminal-server aware
    put64(opt + 72, 0x100000);        // stack reserve
    put64(opt + 80, 0x1000);          // stack commit
    put64(opt + 88, 0x100000);        // heap reserve
    put64(opt + 96, 0x1000);          // heap commit
    put32(opt + 108, 16);             // number of data directories
    const std::size_t section = opt + 240;
    b.replace(section, 5, ".text");
    put32(section + 8, 0x10);            // virtual size
    put32(section + 12, 0x1000);         // virtual address
    put32(section + 16, 0x200);          // size of raw data
    put32(section + 20, 0x200);          // pointer to raw data
    put32(section + 36, 0x60000020);     // code, execute, read
    b[0x200] = static_cast<char>(0x31);  // xor eax, eax
    b[0x201] = static_cast<char>(0xC0);
    b[0x202] = static_cast<char>(0xC3);  // ret
    return b;
}

inline void write_tiny_pe(const std::filesystem::path& path) { write_file(path, tiny_pe_bytes()); }

// When a certificate is valid, in openssl's form of a date (YYYYMMDDHHMMSSZ).
struct Validity {
    std::string not_before;
    std::string not_after;
};

// A test CA and a publisher certificate signed by it. The publisher may sign code unless made
// with code_signing = false (it is then a TLS server certificate); it is valid for 30 days from
// now unless given a validity of its own.
class CodeSigning {
public:
    explicit CodeSigning(std::filesystem::path dir, bool code_signing = true,
                         const std::optional<Validity>& validity = std::nullopt)
        : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        const std::string d = shell_quote(dir_);
        run_tool(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Quorvel Test Code CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
            "-keyout " +
            d + "/ca.key -out " + d + "/ca.pem");
        write_file(dir_ / "signer.ext",
                   std::string("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n") +
                       (code_signing ? "extendedKeyUsage=codeSigning\n" : "extendedKeyUsage=serverAuth\n"));
        run_tool("openssl req -newkey rsa:2048 -nodes -subj '/CN=Quorvel Test Publisher' -keyout " + d +
                 "/signer.key -out " + d + "/signer.csr");
        if (validity) {
            issue_with_dates(*validity);
            return;
        }
        run_tool("openssl x509 -req -days 30 -in " + d + "/signer.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -extfile " + d + "/signer.ext -out " + d + "/signer.pem");
    }

    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

    // An Authenticode SHA-256 signature over the PE file, without time stamp; its signing time
    // is now unless given (seconds since 1970).
    void sign(const std::filesystem::path& in, const std::filesystem::path& out,
              std::optional<long long> signing_time = std::nullopt) const {
        std::filesystem::remove(out);
        run_tool("osslsigncode sign -h sha256 -certs " + shell_quote(dir_ / "signer.pem") + " -key " +
                 shell_quote(dir_ / "signer.key") +
                 (signing_time ? " -time " + std::to_string(*signing_time) : std::string()) + " -in " +
                 shell_quote(in) + " -out " + shell_quote(out));
    }

private:
    // `openssl x509 -req` of OpenSSL 3.0 takes no start date; `openssl ca` does, from a minimal
    // CA folder of its own.
    void issue_with_dates(const Validity& validity) const {
        const std::string d = shell_quote(dir_);
        write_file(dir_ / "index.txt", "");
        write_file(dir_ / "serial", "01\n");
        write_file(dir_ / "ca.cnf",
                   "[ca]\ndefault_ca = test\n[test]\ndatabase = " + (dir_ / "index.txt").string() +
                       "\nnew_certs_dir = " + dir_.string() + "\nserial = " + (dir_ / "serial").string() +
                       "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n");
        run_tool("openssl ca -batch -notext -config " + d + "/ca.cnf -cert " + d + "/ca.pem -keyfile " + d +
                 "/ca.key -in " + d + "/signer.csr -extfile " + d + "/signer.ext -startdate " + validity.not_before +
                 " -enddate " + validity.not_after + " -out " + d + "/signer.pem");
    }

    std::filesystem::path dir_;
};

// A `wine` that writes its arguments, one per line, to a file; first on PATH while it lives.
class FakeWine {
public:
    explicit FakeWine(std::filesystem::path bin_dir) : bin_(std::move(bin_dir)) {
        std::filesystem::create_directories(bin_);
        // It notes the signals it was started with ignored (the hex mask of /proc), then its
        // arguments.
        write_file(bin_ / "wine", "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > " +
                                      shell_quote(bin_ / "ignored-signals.txt") + "\nprintf '%s\\n' \"$@\" > " +
                                      shell_quote(record()) + ".tmp\nmv " + shell_quote(record()) + ".tmp " +
                                      shell_quote(record()) + "\n");
        std::filesystem::permissions(bin_ / "wine", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    }
    ~FakeWine() { ::setenv("PATH", old_path_.c_str(), 1); }
    FakeWine(const FakeWine&) = delete;
    FakeWine& operator=(const FakeWine&) = delete;

    std::filesystem::path record() const { return bin_ / "started.txt"; }

    // The arguments of the start, once it has happened (waits up to five seconds for it).
    std::optional<std::vector<std::string>> started() const {
        for (int i = 0; i < 500 && !std::filesystem::exists(record()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!std::filesystem::exists(record())) return std::nullopt;
        std::vector<std::string> args;
        std::ifstream in(record());
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
    }
    // Whether the started program had this signal ignored (call after started()).
    bool had_ignored(int signal) const {
        std::ifstream in(bin_ / "ignored-signals.txt");
        std::string hex;
        in >> hex;
        if (hex.empty()) throw std::runtime_error("the fake wine noted no signal mask");
        return (std::stoull(hex, nullptr, 16) >> (signal - 1)) & 1;
    }
    // Whether a start happened within the given time.
    bool started_within(std::chrono::milliseconds wait) const {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(record())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::filesystem::exists(record());
    }

private:
    std::filesystem::path bin_;
    std::string old_path_;
};

}  // namespace quorvel::test
