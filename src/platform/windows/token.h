#pragma once
// Reading a process token, for the checks of who owns a folder or runs a process.
#include <vector>

#include <windows.h>

namespace quorvel::platform {

// One piece of a token's information (TokenUser, TokenOwner, ...) as a buffer holding its
// structure; empty when the token does not give it.
inline std::vector<BYTE> token_info(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
    return buffer;
}

}  // namespace quorvel::platform
