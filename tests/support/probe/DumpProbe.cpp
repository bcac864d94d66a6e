// Preloaded into a real program by the tests (LD_PRELOAD): at the program's first TCP connect it
// writes to the file $ORVEL_DUMP_PROBE_FILE whether the process is dumpable and its core file
// size limit, as the program left them after its start-up:
//   dumpable=0 core=0
// (core=-1: no limit). Then the connect goes on as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
    using TConnect = int (*)(int, const struct sockaddr*, socklen_t);
    static TConnect real = reinterpret_cast<TConnect>(dlsym(RTLD_NEXT, "connect"));
    const char* file = getenv("ORVEL_DUMP_PROBE_FILE");
    if (file && address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
        const int out = open(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (out >= 0) {
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            const long long limit = core.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(core.rlim_cur);
            dprintf(out, "dumpable=%d core=%lld\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), limit);
            close(out);
        }
    }
    return real(fd, address, length);
}
