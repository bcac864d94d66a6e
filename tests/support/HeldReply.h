// A reply that a ScriptedListener holds back until the test releases it (or 20 s passed); before
// it waits, it moves the clock (past the client's limit).
#pragma once
#include "FakeClock.h"
#include "ScriptedListener.h"

#include <atomic>
#include <cstdint>
#include <string>

struct HeldReply {
    std::atomic<bool> released{false};
    // clock: moved by advanceMs first; nullptr: left alone.
    ScriptedListener::Reply Make(FakeClock* clock, int64_t advanceMs, const std::string& data);
};
