// A page that forwards the browser to an address that must not stand on a command line, where
// every local user may read it (/proc/PID/cmdline): the browser is started with the page's own
// file address instead. The page is the user's alone (mode 0600, in a folder of mode 0700:
// $XDG_RUNTIME_DIR/orvel, else the user's cache folder's orvel/), and goes as soon as a browser
// has shown it: it links a stylesheet of its own, which only a browser that renders the page
// reads, and a process of its own removes both once that happened, a minute after they were
// written at the latest. The address reaches the site as it is given, byte for byte.
#pragma once
#include <string>

namespace orvel {

// How long a page is kept at the most.
constexpr int FORWARD_PAGE_LIFE_MS = 60000;

// The address a page forwards to (its refresh's target); empty when the text holds none.
std::string ForwardTarget(const std::string& pageText);

#ifndef _WIN32
// The folder of the pages, made when missing: $XDG_RUNTIME_DIR/orvel when XDG_RUNTIME_DIR names a
// folder of this user's alone, else $XDG_CACHE_HOME/orvel (default ~/.cache/orvel). Empty, with
// why, when there is no folder that this user alone may read and write.
std::string ForwardPageFolder(std::string& why);

// Removes the pages (and their stylesheets) of earlier runs that are older than a minute.
void RemoveStaleForwardPages();

class TForwardPage {
public:
    // Writes the page that forwards to address; Ok() is false, with Problem(), when it cannot.
    explicit TForwardPage(const std::string& address);
    // Removes the page at once unless it was handed over (RemoveOnceShown).
    ~TForwardPage();
    TForwardPage(const TForwardPage&) = delete;
    TForwardPage& operator=(const TForwardPage&) = delete;

    bool Ok() const { return !FPath.empty(); }
    const std::string& Problem() const { return FProblem; }
    const std::string& Path() const { return FPath; }
    // The page's address for the browser: "file://" and its path.
    std::string Address() const;
    // A browser has the page: a process of its own removes it once a browser showed it (read its
    // stylesheet), or when FORWARD_PAGE_LIFE_MS have passed.
    void RemoveOnceShown();

private:
    std::string FPath, FStylePath, FProblem;
    int FWatch = -1;  // inotify, watching the stylesheet since before the browser started
};
#endif

}  // namespace orvel
