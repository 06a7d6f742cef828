#include "win/base/clock.h"

#include <chrono>
#include <thread>

namespace win {

std::uint64_t RealClock::tickCount64() {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

FILETIME RealClock::systemTime() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return toFileTime(kUnixEpochFileTime + std::uint64_t(ns / 100));
}

void RealClock::sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

VirtualClock::VirtualClock(FILETIME start, std::uint64_t startTick) : tick_(startTick), time_(toU64(start)) {}

void VirtualClock::advance(std::uint64_t milliseconds) {
    tick_.fetch_add(milliseconds);
    time_.fetch_add(milliseconds * kTicksPerMillisecond);
}

namespace {
RealClock gRealClock;
std::atomic<Clock*> gInstalled{nullptr};
std::atomic<Clock*> gDefault{&gRealClock};
}  // namespace

Clock& clock() {
    if (Clock* c = gInstalled.load()) return *c;
    return *gDefault.load();
}

void setClock(Clock* c) { gInstalled.store(c); }

void setMachineClock(Clock* c) { gDefault.store(c ? c : &gRealClock); }

ScopedClock::ScopedClock(Clock& c) : previous_(gInstalled.load()) { setClock(&c); }
ScopedClock::~ScopedClock() { setClock(previous_); }

}  // namespace win
