/*
 * Builds a scripted reply whose BeforeSend hook blocks the listener's thread while polling
 * released; the hook keeps this object's address, so the object must outlive it.
 */
#include "HeldReply.h"

#include <chrono>
#include <thread>

ScriptedListener::Reply HeldReply::Make(FakeClock* clock, int64_t advanceMs, const std::string& data) {
    ScriptedListener::Reply reply;
    reply.Bytes = ScriptedListener::MakeReply(data);
    reply.BeforeSend = [this, clock, advanceMs] {
        if (clock) clock->Advance(advanceMs);
        for (int i = 0; i < 20000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return reply;
}
