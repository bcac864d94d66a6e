// Start-up as a user waits for it: from the start of JOVR3DeskTop to its sign-on window mapped on
// the X server, against a plain Qt Widgets program that shows a window like the sign-on window
// (startup_plain_window), both on a private Xvfb display without a window manager. The map is
// the X server's MapNotify of the window captioned "ORVEL Sign-on", as this program receives it
// on the root window; the memory is the program's resident memory at that moment. JOVR3DeskTop
// signs on to the simulated server in this process.
//
// Medians of 7 runs of each, the two taking turns (and turns at going first); prints both, the
// ratio and the memory difference beside the targets (at most 1.5 times the plain program, at
// most 4 MiB more memory); exits non-zero when a target is missed.
#include "BenchProcess.h"
#include "BenchResponder.h"
#include "MServer.h"
#include "ProcedureGroups.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr double kTimeTarget = 1.5;
constexpr double kMemoryTargetMiB = 4.0;
constexpr const char* kCaption = "ORVEL Sign-on";

const char* const kFixture = R"({
  "server": {"name": "BENCHSRV", "volume": "VOL", "uci": "UCI", "domain": "BENCH.ORVEL.ORG", "timeout": 300},
  "intro": ["Welcome to the server.", "Help: https://help.example/signon"],
  "contexts": {"LUMQ JOVR3": ["ZZ ECHO"]},
  "users": [{"duz": "7", "accessCode": "BENCH123", "verifyCode": "BENCH123!", "name": "BENCH,USER",
             "divisions": [{"ien": "1", "name": "MAIN", "id": "512"}], "contexts": ["LUMQ JOVR3"]}]
})";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(2);
}

pid_t Spawn(const std::vector<std::string>& args) {
    const pid_t pid = BenchSpawn(args);
    if (pid < 0) Fail("cannot start " + args[0]);
    return pid;
}

// VmRSS of a process, in bytes.
size_t ResidentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// The display: Xvfb started on a free display number, and a connection that receives the maps
// of top-level windows.
class TDisplay {
public:
    TDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) Fail("pipe");
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) Fail("Xvfb gave no display");
        name_ = ":" + number;
        c_ = xcb_connect(name_.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) Fail("cannot connect to " + name_);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~TDisplay() {
        xcb_disconnect(c_);
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
    }
    const std::string& Name() const { return name_; }

    // Waits for the map of a top-level window with the caption; false when child ends first or
    // a minute passes.
    bool WaitForMap(const char* caption, pid_t child) {
        const double limit = BenchSeconds() + 60;
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t w = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
                std::free(e);
                if (mapped && CaptionOf(w) == caption) return true;
            }
            if (xcb_connection_has_error(c_) || BenchSeconds() > limit || ::waitpid(child, nullptr, WNOHANG) == child)
                return false;
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
    }

private:
    std::string CaptionOf(xcb_window_t w) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        if (!r) return {};
        std::string caption(static_cast<const char*>(xcb_get_property_value(r)),
                            static_cast<size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return caption;
    }

    pid_t xvfb_ = 0;
    std::string name_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

struct TRun {
    double seconds;
    size_t resident;
};

TRun StartUntilMapped(TDisplay& display, const std::vector<std::string>& args) {
    const double t0 = BenchSeconds();
    const pid_t pid = Spawn(args);
    if (!display.WaitForMap(kCaption, pid)) Fail(args[0] + " showed no window \"" + kCaption + "\"");
    const TRun run{BenchSeconds() - t0, ResidentOf(pid)};
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    qputenv("ORVEL_SETTINGS_DIR", (d + "/settings").c_str());
    qputenv("XDG_STATE_HOME", (d + "/state").c_str());
    qputenv("XDG_CONFIG_HOME", (d + "/config").c_str());
    qputenv("XDG_RUNTIME_DIR", d.c_str());  // the temporary folder is private (0700)
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");

    MServer server(ParseFixture(kFixture), ProcedureGroups());
    server.Start(0);
    TDisplay display;
    qputenv("DISPLAY", display.Name().c_str());

    const std::vector<std::string> ours{ORVEL_DESKTOP_PROGRAM, "S=127.0.0.1", "P=" + std::to_string(server.Port())};
    const std::vector<std::string> plain{ORVEL_PLAIN_WINDOW_PROGRAM};
    StartUntilMapped(display, plain);  // warm-up: programs and libraries in the page cache
    StartUntilMapped(display, ours);

    constexpr int kRuns = 7;
    std::vector<double> o, p, om, pm;
    for (int run = 0; run < kRuns; ++run) {
        TRun a, b;
        if (run % 2) {
            b = StartUntilMapped(display, plain);
            a = StartUntilMapped(display, ours);
        } else {
            a = StartUntilMapped(display, ours);
            b = StartUntilMapped(display, plain);
        }
        o.push_back(a.seconds);
        p.push_back(b.seconds);
        om.push_back(static_cast<double>(a.resident));
        pm.push_back(static_cast<double>(b.resident));
    }
    server.Stop();

    const double ratio = BenchMedian(o) / BenchMedian(p);
    const double more = (BenchMedian(om) - BenchMedian(pm)) / (1024.0 * 1024.0);
    const bool timeOk = ratio <= kTimeTarget, memoryOk = more <= kMemoryTargetMiB;
    std::printf("start-up to the sign-on window: JOVR3DeskTop %.1f ms, plain Qt window %.1f ms, ratio %.2f "
                "(target <= %.1f) %s\n",
                BenchMedian(o) * 1e3, BenchMedian(p) * 1e3, ratio, kTimeTarget, timeOk ? "ok" : "MISSED");
    std::printf("memory at the window: JOVR3DeskTop %.1f MiB, plain Qt window %.1f MiB, %+.1f MiB "
                "(target <= +%.0f MiB) %s\n",
                BenchMedian(om) / (1024.0 * 1024.0), BenchMedian(pm) / (1024.0 * 1024.0), more, kMemoryTargetMiB,
                memoryOk ? "ok" : "MISSED");
    return timeOk && memoryOk ? 0 : 1;
}
