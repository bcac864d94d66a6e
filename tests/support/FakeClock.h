// The steady millisecond clock (platform/Clock.h) replaced for as long as one of these lives; the
// clock that was in force is back when it goes.
#pragma once
#include "Clock.h"

#include <atomic>
#include <cstdint>
#include <thread>

// A clock that only moves when the test (or a listener's thread) moves it, or, with Run, moves
// speed ms every real millisecond on a thread of its own.
class FakeClock {
public:
    explicit FakeClock(int64_t startMs = 5'000'000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Advance(int64_t ms) { ms_ += ms; }
    int64_t Now() const { return ms_; }
    void Run(int64_t speed);
    void Stop();

private:
    std::atomic<int64_t> ms_;
    std::atomic<bool> stop_{false};
    std::thread ticker_;
    orvel::MillisecondSource old_;
};

// The steady clock running times times faster (from 0 at its making): a reply a few real
// milliseconds late is past a limit of many seconds.
class FasterClock {
public:
    explicit FasterClock(int64_t times);
    ~FasterClock();
    FasterClock(const FasterClock&) = delete;
    FasterClock& operator=(const FasterClock&) = delete;

private:
    orvel::MillisecondSource old_;
};
