/*
 * Signs a tiny Windows program with certificates made for the test and checks how signatures are
 * verified, how the signer is held against a publisher list, and when an installer is started. The
 * fixture makes an unsigned and a signed copy, and the tests derive damaged or badly signed files
 * from them. Verification yields either the signer or an error text, and the refusal tests look
 * for the part of that text that names the reason. A fake wine records what was started, so a
 * refusal can also be shown to start nothing. The last two tests change the PATH of the whole test
 * process and put it back before their first assertion on the result.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "apps_manager/installer.h"
#include "platform/linux/authenticode.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "support/signed_pe.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder and its own CA. The unsigned tiny.exe stays beside signed.exe,
// because tests sign it again with other certificates or use it as the file without a signature.
class Signatures : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_tiny_pe(tmp / "tiny.exe");
        trusted.sign(tmp / "tiny.exe", tmp / "signed.exe");
    }

    std::string bytes_of(const fs::path& p) { return test::read_file(p); }

    // Must stay declared before trusted: members are initialised in this order, and trusted builds
    // its files inside this folder. Destruction runs the other way round, so the folder goes last.
    test::TempDir tmp;
    test::CodeSigning trusted{tmp / "trusted"};
};

TEST_F(Signatures, ASignatureChainingToTheConfiguredCaIsAccepted) {
    auto ok = platform::verify_authenticode(tmp / "signed.exe", trusted.ca_file());
    EXPECT_TRUE(ok) << ok.error();
}

TEST_F(Signatures, DamagedUnsignedOrUntrustedFilesAreRefused) {
    const std::string signed_bytes = bytes_of(tmp / "signed.exe");
    std::string changed_code = signed_bytes;
    // One flipped bit is enough. The case below expects the "changed after it was signed" text, so
    // this offset has to lie in a part of the file that the image hash covers.
    changed_code[0x201] ^= 0x01;
    std::string appended = signed_bytes + "extra";
    std::string changed_signature = signed_bytes;
    // Counted from the end, where the signature sits. The expected text is a signature failure and
    // not a changed file, so the damage must leave the image and its recorded hash alone.
    changed_signature[signed_bytes.size() - 40] ^= 0x01;
    test::write_file(tmp / "changed.exe", changed_code);
    test::write_file(tmp / "appended.exe", appended);
    test::write_file(tmp / "changed-signature.exe", changed_signature);
    test::write_file(tmp / "text.exe", "this is not a program");
    // The SignedData's list of digests (the first SHA-256 identifier in the file) names a digest
    // nobody knows; the image hash and the signature itself are untouched.
    std::string unknown_digest = signed_bytes;
    // The literal holds no zero byte, so the string made from it keeps all eleven bytes.
    const std::string sha256_oid = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01";
    const std::size_t oid_at = unknown_digest.find(sha256_oid);
    // Without this stop a failed search would go unnoticed: npos plus 11 minus 1 wraps round to 9,
    // and the write below would change byte 9 of the file instead.
    ASSERT_NE(oid_at, std::string::npos);
    // Only the last byte of the identifier is replaced, so its length and every offset after it
    // stay as they were and the structure still parses.
    unknown_digest[oid_at + sha256_oid.size() - 1] = 0x7f;
    test::write_file(tmp / "unknown-digest.exe", unknown_digest);

    // This CA signs nothing here. It is only handed over as the trusted one, to show that trusting
    // some CA is not enough.
    test::CodeSigning other(tmp / "other");
    test::CodeSigning not_for_code(tmp / "tls", /*code_signing=*/false);
    not_for_code.sign(tmp / "tiny.exe", tmp / "tls-signed.exe");
    // Without a time stamp nothing vouches for the signing time: the signer's certificate must be
    // valid now, and these were not even when they signed.
    test::CodeSigning expired(tmp / "expired", true, test::Validity{"20200101000000Z", "20210101000000Z"});
    expired.sign(tmp / "tiny.exe", tmp / "expired-signed.exe", /*2022-01-01*/ 1640995200);
    test::CodeSigning not_yet_valid(tmp / "future", true, test::Validity{"20900101000000Z", "20910101000000Z"});
    not_yet_valid.sign(tmp / "tiny.exe", tmp / "future-signed.exe");

    struct Case {
        const char* name;
        fs::path file;
        // Empty when no CA file is configured, in which case the test's own CA is unknown and the
        // chain cannot be built.
        std::optional<fs::path> ca;
        const char* reason;  // part of the refusal's text
    };
    // Apart from the two rows about trust, a row with a signed file passes the CA that belongs to
    // its signer. The chain would otherwise hold, so the refusal can only come from the fault the
    // row names.
    const Case cases[] = {
        {"unsigned", tmp / "tiny.exe", trusted.ca_file(), "no signature"},
        {"one changed byte", tmp / "changed.exe", trusted.ca_file(), "changed after it was signed"},
        {"data appended after the signature", tmp / "appended.exe", trusted.ca_file(), "changed after it was signed"},
        {"damaged signature", tmp / "changed-signature.exe", trusted.ca_file(), "signature failure"},
        {"unknown digest in the signature's list", tmp / "unknown-digest.exe", trusted.ca_file(),
         "unsupported digest algorithm"},
        {"CA not trusted", tmp / "signed.exe", std::nullopt, "unable to get local issuer certificate"},
        {"another CA trusted", tmp / "signed.exe", other.ca_file(), "unable to get local issuer certificate"},
        {"signer not for code signing", tmp / "tls-signed.exe", not_for_code.ca_file(), "not for code signing"},
        {"signer expired when it signed", tmp / "expired-signed.exe", expired.ca_file(), "certificate has expired"},
        {"signer not yet valid when it signed", tmp / "future-signed.exe", not_yet_valid.ca_file(),
         "certificate is not yet valid"},
        {"not a program", tmp / "text.exe", trusted.ca_file(), "not a Windows program"},
        {"missing file", tmp / "absent.exe", trusted.ca_file(), "No such file"},
    };
    for (const Case& c : cases) {
        auto result = platform::verify_authenticode(c.file, c.ca);
        EXPECT_FALSE(result) << c.name << ": accepted";
        // An accepted file has no error to read, so the row ends here after its failure is
        // recorded and the others still run.
        if (result) continue;
        EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.name << ": " << result.error();
    }
}

// The reader the fuzzer drives: an image held in memory, against a store of the caller's making,
// is judged as the same bytes in a file are.
TEST_F(Signatures, AnImageInMemoryIsJudgedAsItsFileIs) {
    // The deleter frees the store on every way out, including the early return that a failing
    // ASSERT makes.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    ASSERT_EQ(X509_STORE_load_file(store.get(), trusted.ca_file().c_str()), 1);
    // With any purpose allowed, the store itself does not turn the signer away over its key usage.
    // The function that takes a path is given only the CA file, and the two must still agree.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    const std::string signed_bytes = bytes_of(tmp / "signed.exe");
    std::string changed = signed_bytes;
    changed[0x201] ^= 0x01;
    // In order: intact, one bit changed, one byte appended, unsigned, cut to two bytes, and empty.
    // The last two check that very short input is refused with the same words on both paths.
    const std::string files[] = {signed_bytes, changed, signed_bytes + "x", bytes_of(tmp / "tiny.exe"), "MZ", ""};
    for (const std::string& bytes : files) {
        test::write_file(tmp / "copy.exe", bytes);
        auto from_file = platform::verify_authenticode(tmp / "copy.exe", trusted.ca_file());
        auto in_memory = platform::verify_authenticode_image(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, store.get());
        // Has to stop the test on a mismatch, because the next lines read the value or the error
        // of both results on the strength of this agreement.
        ASSERT_EQ(in_memory.has_value(), from_file.has_value()) << bytes.size() << " bytes";
        if (in_memory) EXPECT_EQ(in_memory->sha256, from_file->sha256);
        else EXPECT_EQ(in_memory.error(), from_file.error());
    }
    // The loop would also pass if both readers refused everything. This shows that the intact
    // image is really accepted from memory.
    EXPECT_TRUE(platform::verify_authenticode_image(
        {reinterpret_cast<const std::uint8_t*>(signed_bytes.data()), signed_bytes.size()}, store.get()));
}

TEST_F(Signatures, OnlyAVerifiedInstallerIsStarted) {
    // Stands in for the real wine and records the starts, so it must exist before the first call
    // to start_installer.
    test::FakeWine wine(tmp / "bin");
    auto refused = apps_manager::start_installer(tmp / "tiny.exe", trusted.ca_file());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find((tmp / "tiny.exe").string()), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("signature could not be verified"), std::string::npos) << refused.error();
    // A program started by mistake would run as a separate process and might leave its trace a
    // little later, so a single check made at once could miss it.
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300)));
    // A refusal leaves the file where it is.
    EXPECT_TRUE(fs::exists(tmp / "tiny.exe"));

    auto started = apps_manager::start_installer(tmp / "signed.exe", trusted.ca_file());
    ASSERT_TRUE(started) << started.error();
    // The whole list is compared, so a second start or a further entry would fail as well as a
    // wrong path.
    EXPECT_EQ(wine.started(), (std::vector<std::string>{(tmp / "signed.exe").string()}));
}

// A root CA, an intermediate CA whose extended key usage is given, and a code-signing publisher
// below it; the publisher's file carries the intermediate so the chain can be built.
struct ChainedSigning {
    // Works from the top down, as each certificate is signed with the key made in the step before:
    // root, then intermediate, then publisher. The tools run through a shell and leave their files
    // in dir, which therefore has to exist first.
    ChainedSigning(const fs::path& dir, const std::string& intermediate_usage) : dir(dir) {
        fs::create_directories(dir);
        // Only the folder is quoted. The shell joins the quoted part and the file name that
        // follows, such as /root.key, into one word.
        const std::string d = test::shell_quote(dir);
        test::run_tool(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Chain Root' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
            "-keyout " +
            d + "/root.key -out " + d + "/root.pem");
        // An empty usage writes no extendedKeyUsage line at all, which leaves the intermediate
        // without a limit. With "serverAuth" the file gets the line "extendedKeyUsage=serverAuth".
        test::write_file(dir / "mid.ext",
                         "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n" +
                             (intermediate_usage.empty() ? "" : "extendedKeyUsage=" + intermediate_usage + "\n"));
        test::run_tool("openssl req -newkey rsa:2048 -nodes -subj '/CN=Chain Intermediate' -keyout " + d +
                       "/mid.key -out " + d + "/mid.csr");
        // The extensions come from the file and not from the request. Without CA:TRUE there, the
        // intermediate could not stand above the publisher. The serial file does not exist yet,
        // hence -CAcreateserial.
        test::run_tool("openssl x509 -req -days 30 -in " + d + "/mid.csr -CA " + d + "/root.pem -CAkey " + d +
                       "/root.key -CAcreateserial -extfile " + d + "/mid.ext -out " + d + "/mid.pem");
        test::write_file(
            dir / "leaf.ext",
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n");
        test::run_tool("openssl req -newkey rsa:2048 -nodes -subj '/CN=Chain Publisher' -keyout " + d +
                       "/leaf.key -out " + d + "/leaf.csr");
        test::run_tool("openssl x509 -req -days 30 -in " + d + "/leaf.csr -CA " + d + "/mid.pem -CAkey " + d +
                       "/mid.key -CAcreateserial -extfile " + d + "/leaf.ext -out " + d + "/leaf.pem");
        // The publisher's certificate goes first and the intermediate after it. The root is left
        // out, since it has to come from the verifier's trusted CA file.
        test::write_file(dir / "chain.pem", test::read_file(dir / "leaf.pem") + test::read_file(dir / "mid.pem"));
    }
    void sign(const fs::path& in, const fs::path& out) const {
        test::run_tool("osslsigncode sign -h sha256 -certs " + test::shell_quote(dir / "chain.pem") + " -key " +
                       test::shell_quote(dir / "leaf.key") + " -in " + test::shell_quote(in) + " -out " +
                       test::shell_quote(out));
    }
    // The only certificate a verifier is told to trust; the intermediate must be found in the
    // signed file.
    fs::path root() const { return dir / "root.pem"; }
    fs::path dir;
};

TEST_F(Signatures, EveryCertificateOfTheChainMustAllowCodeSigning) {
    struct Case {
        const char* intermediate_usage;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},  // no limit on the intermediate
        {"codeSigning", true},
        {"serverAuth,codeSigning", true},
        {"serverAuth", false},  // a CA meant for TLS servers only
        {"emailProtection,clientAuth", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case has a folder of its own, chain0 to chain4, so keys, serial files and signed
        // programs of one chain never overwrite those of another.
        const fs::path dir = tmp / ("chain" + std::to_string(n++));
        ChainedSigning chain(dir, c.intermediate_usage);
        chain.sign(tmp / "tiny.exe", dir / "signed.exe");
        auto result = platform::verify_authenticode(dir / "signed.exe", chain.root());
        EXPECT_EQ(result.has_value(), c.accepted)
            << "intermediate usage [" << c.intermediate_usage << "]: " << (result ? "accepted" : result.error());
        // The publisher itself allows code signing in every case, so the message must blame the
        // intermediate by name. The test on result keeps error() from being read when a file was
        // wrongly accepted.
        if (!c.accepted && !result) {
            EXPECT_NE(result.error().find("\"Chain Intermediate\" in the signer's chain is not for code signing"),
                      std::string::npos)
                << result.error();
        }
        if (result) {
            // The signer reported is the publisher at the end of the chain, not the intermediate
            // that travels with it.
            EXPECT_EQ(result->common_name, "Chain Publisher");
        }
    }
}

TEST_F(Signatures, TheSignerIsNamedAndCheckedAgainstThePublisherList) {
    auto signer = platform::verify_authenticode(tmp / "signed.exe", trusted.ca_file());
    ASSERT_TRUE(signer) << signer.error();
    EXPECT_EQ(signer->common_name, "Quorvel Test Publisher");
    // 32 bytes as hex digits. The helper below cuts the text into pairs and so relies on an even
    // length.
    ASSERT_EQ(signer->sha256.size(), 64u);
    // As certificate viewers show it: pairs of hex digits apart, in either case.
    auto written = [&](const char* apart, bool upper) {
        std::string out;
        for (std::size_t i = 0; i < signer->sha256.size(); i += 2) {
            // The separator goes between pairs only, never in front: "ab12" with ":" in upper case
            // becomes "AB:12".
            if (i) out += apart;
            for (char c : signer->sha256.substr(i, 2))
                out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        }
        return out;
    };
    // Well formed as a thumbprint but belonging to another certificate, so it is refused for its
    // value and not for its shape.
    const std::string other_thumb(64, 'a');
    struct Case {
        std::vector<std::string> list;
        bool allowed;
    };
    // An empty list allows every verified signer. Otherwise one matching entry is enough, wherever
    // it stands: a wrong name followed by the right thumbprint passes. A name must match whole and
    // in the same case, while a thumbprint may differ in case and be split by colons or spaces.
    const Case cases[] = {
        {{}, true},
        {{"Quorvel Test Publisher"}, true},
        {{"Someone Else", signer->sha256}, true},
        {{written(":", true)}, true},
        {{written(":", false)}, true},
        {{written(" ", true)}, true},
        {{written(" ", false)}, true},
        {{written("", true)}, true},
        {{written("-", false)}, false},       // no other separator
        {{"quorvel test publisher"}, false},  // names compare exactly
        {{"Quorvel Test"}, false},
        {{"Someone Else", other_thumb}, false},
        {{signer->sha256.substr(0, 40)}, false},  // a SHA-1 length is no SHA-256 thumbprint
    };
    for (const Case& c : cases)
        EXPECT_EQ(apps_manager::publisher_allowed(*signer, c.list), c.allowed) << ::testing::PrintToString(c.list);

    test::FakeWine wine(tmp / "bin");
    // The signature is good here, so only the publisher list can refuse. The message has to give
    // both the name and the thumbprint, the two things an entry may hold.
    auto refused = apps_manager::start_installer(tmp / "signed.exe", trusted.ca_file(), {"ZELBO d.o.o."});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("signed by \"Quorvel Test Publisher\" (SHA-256 " + signer->sha256 + ")"),
              std::string::npos)
        << refused.error();
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300)));
    auto started = apps_manager::start_installer(tmp / "signed.exe", trusted.ca_file(), {"Quorvel Test Publisher"});
    ASSERT_TRUE(started) << started.error();
}

TEST(ProgramStart, ReturnsWhileTheProgramStillRunsInASessionOfItsOwn) {
    test::TempDir tmp;
    fs::create_directories(tmp / "bin");
    // Opening a pipe for reading blocks until someone opens it for writing. The script therefore
    // hangs on its first command until the test writes, and a start that waited for the program
    // would never return.
    ASSERT_EQ(::mkfifo((tmp / "go").c_str(), 0600), 0);
    // This wine waits until the test lets it go, then notes its session and what it got.
    test::write_file(tmp / "bin" / "wine", "#!/bin/sh\nread line < " + test::shell_quote(tmp / "go") +
                                               "\ncut -d' ' -f6 /proc/$$/stat > " + test::shell_quote(tmp / "sid.tmp") +
                                               "\nprintf '%s\\n' \"$@\" >> " + test::shell_quote(tmp / "sid.tmp") +
                                               "\nmv " + test::shell_quote(tmp / "sid.tmp") + " " +
                                               test::shell_quote(tmp / "done") + "\n");
    // The script has to be executable to be found and run through PATH.
    fs::permissions(tmp / "bin" / "wine", fs::perms::owner_all);
    // Copied into a string before PATH is changed, because setenv may invalidate the pointer that
    // getenv returned.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((tmp / "bin").string() + ":" + saved).c_str(), 1);
    // The fake folder comes first in PATH so that it wins over an installed wine, and the old
    // entries remain because the script needs cut and mv. PATH is restored before the ASSERT,
    // which could leave the test early.
    auto started = platform::start_windows_program(tmp / "setup.exe");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(fs::exists(tmp / "done"));  // it is still waiting, so the start did not wait for it

    // Opening the pipe for writing lets the script go on, and the line feed ends its read.
    test::write_file(tmp / "go", "go\n");
    // Waits at most 500 times 10 ms, about five seconds. The script fills sid.tmp and then renames
    // it to done, so the file is complete as soon as it appears.
    for (int i = 0; i < 500 && !fs::exists(tmp / "done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream seen(test::read_file(tmp / "done"));
    long sid = 0;
    std::string arg;
    seen >> sid >> arg;
    // The script took its session number from the sixth field of its own stat entry under /proc. A
    // number different from the test's shows that the program was detached from the caller's
    // session.
    EXPECT_NE(sid, static_cast<long>(::getsid(0)));
    EXPECT_EQ(arg, (tmp / "setup.exe").string());
}

TEST(ProgramStart, MissingWineIsSaidPlainly) {
    test::TempDir tmp;
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    ::setenv("PATH", (tmp / "empty").c_str(), 1);
    // PATH now names only a folder that was never created, so no wine can be found even on a
    // machine that has one. The old value returns before any assertion can end the test.
    auto result = platform::start_windows_program(tmp / "x.exe");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("Wine is not installed"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace quorvel
