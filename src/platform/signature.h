#pragma once
// Authenticode: whether a Windows executable carries a valid signature from a trusted publisher,
// and who that publisher is.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::platform {

// The certificate that signed a file.
struct Signer {
    std::string common_name;  // the subject's common name (CN), empty when it has none
    std::string sha256;       // SHA-256 of the certificate (its thumbprint), 64 lower-case hex digits
};

// Succeeds only for a file with a valid Authenticode signature and names its signer. Windows:
// WinVerifyTrust (generic verify action, no UI, revocation checked for the whole chain); the
// extra CA file is not used there, the system decides. Linux: the PE image hash, the PKCS#7
// signature and the signer's chain to the system trust store plus the extra CA file, every
// certificate of the chain allowed to sign code (as Windows demands). The error says why,
// without naming the file.
std::expected<Signer, std::string> verify_authenticode(const std::filesystem::path& file,
                                                       const std::optional<std::filesystem::path>& extra_ca_file);

}  // namespace quorvel::platform
