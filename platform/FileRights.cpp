/*
 * Judges from a file's owner and mode whether other users may write it, and makes folder paths.
 */
#include "FileRights.h"

#ifndef _WIN32
#include <cerrno>
#include <unistd.h>

namespace orvel {

bool OthersMayWrite(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != geteuid() && st.st_uid != 0);
}

bool MakeFolders(const std::string& path, mode_t mode) {
    // For /a/b this makes /a, then /a/b. EEXIST also covers plain files, so the final stat
    // decides.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orvel
#endif
