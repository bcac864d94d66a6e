/*
 * Each clock installs a function of its own as the millisecond source and puts the former one back
 * when destroyed, so clocks that overlap must end in the reverse order of their making.
 */
#include "FakeClock.h"

#include <chrono>

FakeClock::FakeClock(int64_t startMs) : ms_(startMs) {
    old_ = orvel::SetMillisecondSource([this] { return ms_.load(); });
}

FakeClock::~FakeClock() {
    Stop();
    orvel::SetMillisecondSource(old_);
}

void FakeClock::Run(int64_t speed) {
    ticker_ = std::thread([this, speed] {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ms_ += speed;
        }
    });
}

void FakeClock::Stop() {
    stop_ = true;
    if (ticker_.joinable()) ticker_.join();
}

FasterClock::FasterClock(int64_t times) {
    const auto start = std::chrono::steady_clock::now();
    old_ = orvel::SetMillisecondSource([start, times] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Counting in microseconds keeps fractions of a millisecond: with times 1000, 2.5 real ms
        // read as 2500.
        return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * times / 1000;
    });
}

FasterClock::~FasterClock() { orvel::SetMillisecondSource(old_); }
