// Opening a file through a path that no other user controls: the file itself never a symbolic
// link, and a folder on the way one only where no other user can change where it leads.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Where pathOpen stopped short of opening.
struct PathRefusal {
    std::string sLink; // a folder on the way that is a link another user controls, as reached
    uid_t uidLink = 0; // its owner
    bool bOpenFolder = false; // it lies in a folder where others may replace it
    bool bFileLink = false;   // the file itself is a symbolic link
    int iErr = 0;             // the errno of the call that failed, or the walk's own refusal
};

// Opens sPath with iFlags (O_NOFOLLOW added) and uMode, folder by folder from the first. A folder
// that is a symbolic link is followed only where the link is root's or this user's and lies in
// a folder that no other user can write to, or in a sticky one of root's or this user's (where
// only the link's owner may replace it): as /var/run leads to /run. stDir gets the folder that
// holds the file. The descriptor, or -1 with stWhy.iErr, and stWhy's link set where it was
// refused for one.
int pathOpen(const std::string &sPath, int iFlags, mode_t uMode, struct stat &stDir,
             PathRefusal &stWhy);

// Whether a file (stFile) in a sticky folder (stDir) is another user's to swap for one of their
// own: neither this user's nor the folder owner's, in a folder that everyone may write to.
bool pathOthersFile(const struct stat &stDir, const struct stat &stFile);
