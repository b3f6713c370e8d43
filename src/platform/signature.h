#pragma once
// Authenticode: whether a Windows executable carries a valid signature from a trusted publisher.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::platform {

// Succeeds only for a file with a valid Authenticode signature. Windows: WinVerifyTrust (generic
// verify action, no UI, revocation checked for the whole chain); the extra CA file is not used
// there, the system decides. Linux: the PE image hash, the PKCS#7 signature and the signer's
// chain to the system trust store plus the extra CA file, the signer allowed to sign code.
// The error says why, without naming the file.
std::expected<void, std::string> verify_authenticode(const std::filesystem::path& file,
                                                     const std::optional<std::filesystem::path>& extra_ca_file);

}  // namespace quorvel::platform
