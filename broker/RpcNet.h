// Host address lookup for the server-selection window: resolves a host name without freezing
// the window. The lookup runs in the background (the system resolver on a thread of its own, its
// answer delivered through the event loop); while it is pending the caller keeps processing the
// application's events, so user actions and timers still run. One lookup at a time per
// instance; a lookup that gets no answer ends after HostLookupTimeLimit.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel {

// The number of the end message of a lookup (kept for reference: the answer arrives as a Qt event).
constexpr int PZK_GHIP = 11024;
// The size of the host-entry buffer that a lookup fills.
constexpr int HostLookupBufferSize = 1024;
// Milliseconds (of the clock in Clock.h) that a lookup may stay without an answer before it
// ends as a name that did not resolve.
constexpr int64_t HostLookupTimeLimit = 10000;

// Result texts of libGetHostIP1.
inline const std::string HostUnknownText = "Unknown!";
inline const std::string NoNameToResolveText = "No Name to Resolve!";
inline const std::string CallInProgressText = "Call in Progress";
inline const std::string NotAnAddressText = "not a valid address";

// The state of one lookup instance.
struct WinTaskRec {
    bool InUse = false;                   // the instance is open
    std::vector<std::string> pTCPResult;  // the answer of the pending lookup: its addresses, none when it failed
    std::string strTemp;                  // scratch text, emptied when a result arrives
    std::string chrTemp;                  // the result text of the last lookup
    int hTCP = 0;                         // the pending lookup's id
    bool CallWait = false;                // a lookup is pending
    bool CallAbort = false;               // cleared when a lookup starts; nothing sets it
};

// The instances, indexed from 1 (element 0 is not used). Only instance 1 is ever opened.
constexpr int MaxLookupInstances = 128;
extern std::array<WinTaskRec, MaxLookupInstances + 1> WRec;

// Opens instance 1 and returns its number.
int libOpen();
// Resolves HostName into outcome. 0 with the address as text (dotted IPv4, or IPv6: the first
// that a connect tries), with HostName itself when it is already an address (10.1.2.3, fd00::17,
// [fd00::17]), with "not a valid address" for a malformed one ("::g", never looked up), or with
// "Unknown!" when the name did not resolve (or the resolver gave no answer within
// HostLookupTimeLimit); -1 with "No Name to Resolve!" for an empty name or with "Call in
// Progress" while a lookup of the instance is pending.
int libGetHostIP1(int inst, const std::string& HostName, std::string& outcome);
// Closes the instance. A lookup still pending (a nested caller's) is not disturbed.
void libClose(int inst);

// Handles the answer of the pending lookup of an instance (the end message): keeps the id,
// ends the wait and forms the result text from pTCPResult.
void PZKGHIP(int inst, int lookupId);

// True for an IPv4 address in dotted decimal form (four numbers 0..255).
bool IsDottedAddress(const std::string& text);

// The resolver behind libGetHostIP1. Start begins the lookup of a name and returns its id; it
// calls answer once with the host's addresses as text (none: the name did not
// resolve), later from the event loop or already inside Start; a resolver may also never
// answer. Abort (may be empty) abandons a lookup that has not answered.
using THostLookupAnswer = std::function<void(const std::vector<std::string>& addresses)>;
struct THostResolver {
    std::function<int(const std::string& hostName, THostLookupAnswer answer)> Start;
    std::function<void(int lookupId)> Abort;
};
// Replaces the resolver (an empty Start restores the system resolver) and returns the one replaced.
THostResolver SetHostResolver(THostResolver resolver);

// When a lookup fails, the server-selection window (while it exists) shows "Unknown!" in its
// address panel: the window installs this hook and removes it again. Returns the old hook.
using TAddressPanelHook = std::function<void(const std::string& text)>;
TAddressPanelHook SetAddressPanelHook(TAddressPanelHook hook);

}  // namespace orvel
