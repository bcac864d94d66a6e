// Small checks shared by the protocol, transport and server tests.
#pragma once
#include "TrpcbError.h"
#include "WsockcSocket.h"

#include <functional>

// The EBrokerError that action raises; a test failure (and an error with code -1) when it
// raises none.
orvel::EBrokerError BrokerErrorOf(const std::function<void()>& action);

// The open descriptors of the process; with socketsOnly only its sockets (other descriptors
// come and go with the libraries).
int OpenDescriptors(bool socketsOnly = false);

// Makes listening a socket that listens on 127.0.0.1 at a port the system picks, with the
// backlog given; returns the port, 0 when the socket cannot be made.
int ListenOnLoopback(orvel::TSocket& listening, int backlog);

// Waits (at most 10 s) until socket holds unread bytes or the peer's end; false when it does
// not come.
bool WaitUntilUnread(const orvel::TSocket& socket);
