// A TCP socket bound to a port on 127.0.0.1 that the system picks, without SO_REUSEADDR (nobody
// else can bind the port while the socket is open): for the test listeners and for a port where
// nothing listens.
#pragma once

// The socket (close-on-exec) and its port, or -1 when it cannot be made.
int BindLoopback(int& port);
