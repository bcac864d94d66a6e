// The TLS client handshake against a server that answers the ClientHello with the input's bytes
// and then closes its side: whatever comes, the session ends with a described failure (never a
// crash, a hang or a read past the bytes), and a failure of the TLS layer names its step.
#include "WsockcSocket.h"
#include "WsockcTls.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvel;

namespace {

// The listening side, made once: a loopback socket on a port the system picks.
int Listener(int& port) {
    static int fd = -1;
    static int bound = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) __builtin_trap();
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        bound = ntohs(sa.sin_port);
    }
    port = bound;
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;  // the answer fits the socket buffers: nothing waits for a reader
    int port = 0;
    const int listening = Listener(port);
    TSocket client;
    if (TSocket::Create(client) || client.Connect("127.0.0.1", port, TNetDeadline::In(5000))) __builtin_trap();
    const int server = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0) __builtin_trap();
    // The answer is there before the client asks, then the server's side ends.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::send(server, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) __builtin_trap();
        done += static_cast<size_t>(n);
    }
    ::shutdown(server, SHUT_WR);

    TTlsFailure failure;
    auto session = TTlsSession::Connect(client, "localhost", "", TNetDeadline::In(5000), failure);
    if (session) __builtin_trap();  // no input can finish a handshake: it needs the server's key
    if (failure.Action != "TLS handshake" && failure.Action != "TLS certificate") __builtin_trap();
    if (failure.Reason.empty() && failure.Code == 0) __builtin_trap();
    ::close(server);
    return 0;
}
