#pragma once
// Writing a whole buffer to a descriptor: write() may take less than it was given or be
// interrupted by a signal, and every file writer here needs the same loop.
#include <unistd.h>
#include <cerrno>
#include <cstddef>

namespace quorvel::platform {

// Returns 0 when every byte was written, otherwise the errno of the failing write.
inline int write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace quorvel::platform
