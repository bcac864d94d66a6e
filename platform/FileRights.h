// Whether a file or folder is safe to trust and write: the settings and the failure log use no
// file and no folder that another user could change behind the program's back. Paths are the
// file system's bytes, whatever their encoding.
#pragma once
#ifndef _WIN32
#include <string>
#include <sys/stat.h>

namespace orvel {

// Another user may write it: it is writable by its group or others, or owned by another user
// than this one and root.
bool OthersMayWrite(const struct stat& st);

// Makes every missing folder of path with mode (less the umask); false when path is no folder
// afterwards.
bool MakeFolders(const std::string& path, mode_t mode);

}  // namespace orvel
#endif
