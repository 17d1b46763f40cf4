#include "pathopen.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const int kMaxLinks = 40; // as many as the kernel's own walk follows

bool trustedOwner(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

// Whether a user but root and this one may replace a name in the folder: it is another's, or its
// group or everyone may write to it, and no sticky bit leaves each name to its owner.
bool othersMayReplace(const struct stat &stFolder) {
    if (!trustedOwner(stFolder.st_uid))
        return true;
    return (stFolder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (stFolder.st_mode & S_ISVTX) == 0;
}

// Puts the components of s on the stack v, the first on top: "a/b/" as "a", "b", "".
void pushParts(std::vector<std::string> &v, const std::string &s) {
    std::vector<std::string> vParts;
    for (std::size_t i = 0;;) {
        std::size_t j = s.find('/', i);
        vParts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    v.insert(v.end(), vParts.rbegin(), vParts.rend());
}

// Closes both descriptors and returns -1, stWhy holding iErr, the failure.
int failed(int fdA, int fdB, int iErr, PathRefusal &stWhy) {
    stWhy.iErr = iErr;
    if (fdA >= 0)
        close(fdA);
    if (fdB >= 0)
        close(fdB);
    return -1;
}

} // namespace

int pathOpen(const std::string &sPath, int iFlags, mode_t uMode, struct stat &stDir,
             PathRefusal &stWhy) {
    stWhy = PathRefusal{};
    if (sPath.empty())
        return failed(-1, -1, ENOENT, stWhy);
    // Held by descriptor from folder to folder: what is judged is what is walked through.
    std::vector<std::string> vLeft;
    pushParts(vLeft, sPath);
    bool bRoot = sPath[0] == '/';
    std::string sAt = bRoot ? "/" : ""; // the way so far, as the walk reached it
    int fdDir = open(bRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int nLinks = 0; fdDir >= 0 && vLeft.size() > 1;) {
        std::string s = std::move(vLeft.back());
        vLeft.pop_back();
        if (s.empty() || s == ".")
            continue;
        int fd = openat(fdDir, s.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {
        }, stHere{};
        if (fd < 0 || fstat(fd, &st) != 0)
            return failed(fd, fdDir, errno, stWhy);
        if (S_ISDIR(st.st_mode)) {
            close(fdDir);
            fdDir = fd;
            sAt += s + "/";
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            return failed(fd, fdDir, ENOTDIR, stWhy);
        if (fstat(fdDir, &stHere) != 0)
            return failed(fd, fdDir, errno, stWhy);
        if (!trustedOwner(st.st_uid) || othersMayReplace(stHere)) {
            stWhy.sLink = sAt + s;
            stWhy.uidLink = st.st_uid;
            stWhy.bOpenFolder = trustedOwner(st.st_uid);
            return failed(fd, fdDir, EPERM, stWhy);
        }
        char ach[PATH_MAX];
        ssize_t n = readlinkat(fd, "", ach, sizeof ach);
        if (n < 0 || (std::size_t)n == sizeof ach || ++nLinks > kMaxLinks)
            return failed(fd, fdDir,
                          n < 0                          ? errno
                          : (std::size_t)n == sizeof ach ? ENAMETOOLONG
                                                         : ELOOP,
                          stWhy);
        close(fd);
        std::string sTarget(ach, (std::size_t)n);
        pushParts(vLeft, sTarget);
        if (sTarget[0] == '/') {
            close(fdDir);
            fdDir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            sAt.assign(1, '/'); // not = "/", of which GCC 12 warns falsely
        }
    }
    if (fdDir < 0)
        return failed(-1, -1, errno, stWhy);
    std::string sFile = vLeft.back().empty() ? std::string(".") : vLeft.back();
    if (fstat(fdDir, &stDir) != 0)
        return failed(fdDir, -1, errno, stWhy);
    int fd = openat(fdDir, sFile.c_str(), iFlags | O_NOFOLLOW, uMode);
    stWhy.bFileLink = fd < 0 && errno == ELOOP;
    if (fd < 0)
        return failed(fdDir, -1, errno, stWhy);
    close(fdDir);
    return fd;
}

bool pathOthersFile(const struct stat &stDir, const struct stat &stFile) {
    return (stDir.st_mode & S_ISVTX) != 0 && stFile.st_uid != geteuid() &&
           stFile.st_uid != stDir.st_uid;
}
