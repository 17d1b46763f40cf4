/*
 * Calls write repeatedly until no bytes are left.
 */
#include "writeall.h"

#include <cerrno>
#include <unistd.h>

bool writeAll(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        // Interrupted before any byte was taken, so p and n still hold.
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (std::size_t)k;
    }
    return true;
}
