#include "platform/signature.h"

#include <windows.h>

#include <bcrypt.h>
#include <softpub.h>
#include <wintrust.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

// The signer of a file that WinVerifyTrust has just accepted, read from its state data.
Signer signer_of(HANDLE state) {
    Signer out;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert) return out;
    PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
    wchar_t name[512];
    const DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 512);
    if (n > 1) out.common_name = to_utf8(std::wstring_view(name, n - 1));
    // The thumbprint is the hash of the certificate as encoded. Hashed here rather than read as
    // CERT_SHA256_HASH_PROP_ID, which not every system computes (Wine gives none).
    BYTE hash[32];
    DWORD size = sizeof hash;
    if (CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded, hash,
                              &size) &&
        size == sizeof hash) {
        static constexpr char hex[] = "0123456789abcdef";
        for (BYTE b : hash) {
            out.sha256 += hex[b >> 4];
            out.sha256 += hex[b & 0xF];
        }
    }
    return out;
}

}  // namespace

std::expected<Signer, std::string> verify_authenticode(const std::filesystem::path& file,
                                                       const std::optional<std::filesystem::path>&) {
    std::wstring path = file.wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const Signer signer = status == ERROR_SUCCESS ? signer_of(data.hWVTStateData) : Signer{};
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    // The system's messages for these codes are not everywhere (Wine has none), so the common
    // ones are said in the same words as on Linux.
    switch (status) {
        case ERROR_SUCCESS: return signer;
        case TRUST_E_NOSIGNATURE: return std::unexpected(std::string("the file carries no signature"));
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
            return std::unexpected(std::string("the file is not a Windows program (PE file)"));
        case CRYPT_E_FILE_ERROR: return std::unexpected(std::string("the file could not be read"));
        case TRUST_E_BAD_DIGEST: return std::unexpected(std::string("the file was changed after it was signed"));
        case TRUST_E_NO_SIGNER_CERT: return std::unexpected(std::string("the signer's certificate is missing"));
        case CERT_E_WRONG_USAGE:
            return std::unexpected(std::string("the signer's certificate is not for code signing"));
        // Revocation is checked for the whole chain; without an answer from the lists the file
        // is refused rather than trusted.
        case CERT_E_REVOCATION_FAILURE:
        case CRYPT_E_REVOCATION_OFFLINE:
        case CRYPT_E_NO_REVOCATION_CHECK:
            return std::unexpected(std::string("the signer's certificate could not be checked for revocation"));
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING: return std::unexpected(std::string("the signer's certificate is not trusted"));
        case CERT_E_EXPIRED: return std::unexpected(std::string("the signer's certificate has expired"));
        case CERT_E_REVOKED:
        case TRUST_E_EXPLICIT_DISTRUST:
            return std::unexpected(std::string("the signer's certificate is revoked or distrusted"));
        default: return std::unexpected(error_text(static_cast<unsigned long>(status)));
    }
}

}  // namespace quorvel::platform
