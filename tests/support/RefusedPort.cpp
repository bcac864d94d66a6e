/*
 * Owns the socket from BindLoopback until destruction; a failed bind records a test failure
 * without throwing.
 */
#include "RefusedPort.h"

#include "LoopbackSocket.h"

#include <unistd.h>

#include <gtest/gtest.h>

TRefusedPort::TRefusedPort() {
    fd_ = BindLoopback(port_);
    if (fd_ < 0) ADD_FAILURE() << "no loopback port could be held";
}

TRefusedPort::~TRefusedPort() {
    if (fd_ >= 0) ::close(fd_);
}
