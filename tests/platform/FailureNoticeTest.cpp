// Whether the system log takes a failure: a socket that listens at its path, not a path where
// nothing is or nothing listens.
#include "FailureNotice.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace orvel;

TEST(FailureNotice, TheSystemLogIsReachableOnlyWhereASocketListens) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("log").toStdString();
    EXPECT_FALSE(SystemLogReachable(path.c_str())) << "nothing there";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(SystemLogReachable(path.c_str())) << "a listening socket";
    ::close(fd);
    EXPECT_FALSE(SystemLogReachable(path.c_str())) << "a socket nobody listens on any more";
}
