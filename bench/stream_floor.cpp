// The least a client of the broker listener costs to print a reply on this machine: a plain
// program with C calls only (socket, send, recv into one buffer, write) that sends the handshake
// and the call it is given (as hexadecimal bytes) to the server on 127.0.0.1:port and writes the
// reply's data, as it arrives, to standard output: the bytes after the two segments, up to the
// end byte. Exit status 0 when the reply came whole.
#include "BenchResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string FromHex(const char* hex) {
    std::string bytes;
    for (; hex[0] && hex[1]; hex += 2) bytes += static_cast<char>(std::strtol(std::string(hex, 2).c_str(), nullptr, 16));
    return bytes;
}

bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(1, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 2;
    static char buffer[1 << 20];
    // The handshake's answer ("accept") is one short reply.
    if (!BenchSendAll(fd, FromHex(argv[2])) || ::recv(fd, buffer, sizeof buffer, 0) <= 0) return 2;
    if (!BenchSendAll(fd, FromHex(argv[3]))) return 2;
    size_t skip = 0;  // bytes of the two segments still to come
    int segments = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return 1;
        const char* p = buffer;
        const char* end = buffer + n;
        while (segments < 2 && p < end) {
            if (skip == 0) {
                skip = static_cast<unsigned char>(*p++);
                if (skip == 0) ++segments;
                continue;
            }
            const size_t take = std::min(skip, static_cast<size_t>(end - p));
            p += take;
            skip -= take;
            if (skip == 0) ++segments;
        }
        const void* stop = std::memchr(p, '\x04', static_cast<size_t>(end - p));
        if (!WriteAll(p, static_cast<size_t>((stop ? static_cast<const char*>(stop) : end) - p))) return 1;
        if (stop) break;
    }
    ::close(fd);
    return 0;
}
