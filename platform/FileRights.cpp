#include "FileRights.h"

#ifndef _WIN32
#include <unistd.h>

namespace orvel {

bool OthersMayWrite(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != geteuid() && st.st_uid != 0);
}

}  // namespace orvel
#endif
