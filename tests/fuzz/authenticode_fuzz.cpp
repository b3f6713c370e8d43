// The Linux Authenticode check on arbitrary bytes as a PE file: the PE headers, the security
// directory, the WIN_CERTIFICATE entries and the PKCS#7 SignedData inside, against a store that
// trusts only the seeds' test CA (authenticode_ca.pem, made with the seeds by
// make_authenticode_seeds.sh). Nothing leaks on any path (LeakSanitizer checks every input).
// A file it accepts names its signer by a SHA-256 thumbprint, and is refused once one byte of
// its image or one byte more is added.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <vector>

#include "fuzz_check.h"
#include "platform/linux/authenticode.h"

#ifndef QUORVEL_FUZZ_AUTHENTICODE_CA
#error "QUORVEL_FUZZ_AUTHENTICODE_CA names the test CA file"
#endif

namespace {

X509_STORE* trusting_test_ca() {
    X509_STORE* store = X509_STORE_new();
    if (!store || X509_STORE_load_file(store, QUORVEL_FUZZ_AUTHENTICODE_CA) != 1) {
        std::fprintf(stderr, "cannot load %s\n", QUORVEL_FUZZ_AUTHENTICODE_CA);
        std::abort();
    }
    X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
    return store;
}

bool is_thumbprint(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::platform;
    static X509_STORE* const store = trusting_test_ca();
    const std::span<const std::uint8_t> image(data, size);
    const auto signer = verify_authenticode_image(image, store);
    if (!signer) {
        FUZZ_CHECK(!signer.error().empty(), "a refusal without a reason");
        return 0;
    }
    FUZZ_CHECK(is_thumbprint(signer->sha256), "a signer without a SHA-256 thumbprint");

    // Byte 2 lies in the DOS header, which the image hash always covers.
    std::vector<std::uint8_t> changed(image.begin(), image.end());
    changed[2] ^= 0x01;
    FUZZ_CHECK(!verify_authenticode_image(changed, store), "a changed image still accepted");
    std::vector<std::uint8_t> longer(image.begin(), image.end());
    longer.push_back(0);
    FUZZ_CHECK(!verify_authenticode_image(longer, store), "an image with a byte appended still accepted");
    return 0;
}
