/*
 * Parses the clock subcommands and carries them out on the machine's clock. addClockCommand binds
 * the command line to one shared set of options, which runClockCommand reads after the parse.
 * Advancing goes through stepClock, which alternates between settle, which waits for the machine's
 * programs to join, and a jump to the nearest due time. The commands that succeed end by printing
 * the resulting state.
 */
#include "testbed/tool/clock_cmd.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "win/base/host_process.h"
#include "win/base/time.h"
#include "win/process/process.h"

namespace machine::tool {

namespace {

struct Options {
    CLI::App* clock = nullptr;
    CLI::App* setVirtual = nullptr;
    CLI::App* advance = nullptr;
    CLI::App* real = nullptr;
    CLI::App* show = nullptr;
    std::string at;
    std::string duration;
};
// The parser keeps references to the strings in here and fills them later, so they must outlive
// addClockCommand.
Options gOptions;

int refuse(const std::string& what) {
    std::cerr << "quillet-machine: clock " << what << "\n";
    return 2;
}

// "YYYY-MM-DD HH:MM:SS", every field in range.
std::optional<win::SYSTEMTIME> parseLocal(const std::string& text) {
    // The tail character catches trailing text: exactly 6 conversions means that nothing followed
    // the seconds. Since sscanf also takes fields shorter than their width, the separators are
    // checked by position afterwards.
    unsigned y, mo, d, h, mi, s;
    char tail;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    for (std::size_t i : {4u, 7u})
        if (text[i] != '-') return std::nullopt;
    if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
    win::SYSTEMTIME st;
    st.wYear = win::WORD(y);
    st.wMonth = win::WORD(mo);
    st.wDay = win::WORD(d);
    st.wHour = win::WORD(h);
    st.wMinute = win::WORD(mi);
    st.wSecond = win::WORD(s);
    // FILETIME counts from 1601, so earlier years have no value there.
    if (y < 1601 || !win::isValidSystemTime(st)) return std::nullopt;
    return st;
}

// "90s", "1500ms", "5m", "2h": milliseconds.
std::optional<std::uint64_t> parseDuration(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Twelve digits keep the products below in range: 999,999,999,999 hours is about 3.6e18 ms,
    // and 64 unsigned bits hold about 1.8e19. "90s" has 2 digits and gives 90 * 1000 = 90000.
    if (digits == 0 || digits > 12) return std::nullopt;
    const std::uint64_t n = std::stoull(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    if (unit == "ms") return n;
    if (unit == "s") return n * 1000;
    if (unit == "m") return n * 60'000;
    if (unit == "h") return n * 3'600'000;
    return std::nullopt;
}

std::string localText(Machine& m, win::FILETIME utc) {
    win::SYSTEMTIME st;
    const auto zone = win::findTimeZone(m.profile().timeZoneName);
    // A time zone name that is not found falls back to showing UTC.
    if (!win::fileTimeToSystemTime(zone ? win::utcToLocal(*zone, utc) : utc, st)) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

void printState(Machine& m) {
    MachineClock& c = m.clock();
    if (!c.isVirtual()) {
        std::printf("clock     real\n");
        return;
    }
    const std::uint64_t now = c.tickCount64();
    std::printf("clock     virtual %s (%s), tick %llu\n", localText(m, c.systemTime()).c_str(),
                m.profile().timeZoneName.c_str(), static_cast<unsigned long long>(now));
    // The difference is taken in signed numbers, so a thread already past its due time shows a
    // negative value instead of a huge one.
    for (const MachineClock::Waiter& w : c.waiters()) {
        std::printf("thread    %u.%u ", w.pid, w.tid);
        if (!w.waiting) std::printf("busy\n");
        else if (w.due == win::Clock::kNoDeadline) std::printf("waiting\n");
        else std::printf("waiting, due in %lld ms\n", static_cast<long long>(w.due) - static_cast<long long>(now));
    }
}

// Not ended, nor a zombie its parent has yet to reap.
bool running(win::DWORD pid) { return win::hostProcessAlive(pid); }

// The running programs of the machine without a thread on the clock.
std::set<std::uint32_t> notJoined(MachineClock& c) {
    std::set<std::uint32_t> seen, out;
    for (const MachineClock::Waiter& w : c.waiters()) seen.insert(w.pid);
    for (const win::SuiteProcess& p : win::suiteProcesses())
        if (!seen.contains(p.id) && running(p.id)) out.insert(p.id);
    return out;
}

// Quiet with every program joined; a program that never opens the machine
// is waited for a while only (real time), then time goes on without it.
void settle(MachineClock& c, std::set<std::uint32_t>& givenUp) {
    // The bound is on the host's steady clock, as the machine's own time stands still meanwhile.
    // Programs still missing at the end go into the caller's set, so each costs this wait once and
    // not at every step.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        c.advance(0);
        std::set<std::uint32_t> waiting = notJoined(c);
        std::erase_if(waiting, [&](std::uint32_t pid) { return givenUp.contains(pid); });
        if (waiting.empty()) return;
        if (std::chrono::steady_clock::now() >= bound) {
            givenUp.insert(waiting.begin(), waiting.end());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<std::uint64_t> nextDue(MachineClock& c, std::uint64_t now) {
    std::optional<std::uint64_t> next;
    // Strictly later than now: a waiter due at this very tick would give a step of zero, and
    // stepClock would make no progress.
    for (const MachineClock::Waiter& w : c.waiters())
        if (w.waiting && w.due != win::Clock::kNoDeadline && w.due > now && (!next || w.due < *next)) next = w.due;
    return next;
}

}  // namespace

bool stepClock(Machine& m, std::uint64_t milliseconds, const std::function<bool()>& done) {
    MachineClock& c = m.clock();
    c.leave();
    const std::uint64_t target = c.tickCount64() + milliseconds;
    std::set<std::uint32_t> givenUp;
    // From tick 1000 with 5000 ms to go the target is 6000. A thread due at 3000 makes the first
    // step 2000; if nothing else falls due by 6000, the remaining 3000 go in one step. A thread
    // due exactly at the target is still stepped to and settled before the loop ends.
    for (;;) {
        settle(c, givenUp);
        if (done && done()) return true;
        const std::uint64_t now = c.tickCount64();
        const auto next = nextDue(c, now);
        if (!next || *next > target) {
            if (target > now) c.advance(target - now);
            return done && done();
        }
        c.advance(*next - now);
    }
}

CLI::App* addClockCommand(CLI::App& app) {
    Options& o = gOptions;
    o.clock = app.add_subcommand("clock", "the machine's clock: real, or virtual for all its programs");
    o.clock->require_subcommand(1);
    o.setVirtual = o.clock->add_subcommand("virtual", "stop the machine's time (every program reads it)");
    o.setVirtual->add_option("--at", o.at, "local time, \"YYYY-MM-DD HH:MM:SS\" (default: now)");
    o.advance = o.clock->add_subcommand("advance", "move virtual time on; every timer due meanwhile fires in order");
    o.advance->add_option("DURATION", o.duration, "e.g. 90s, 1500ms, 5m, 2h")->required();
    o.real = o.clock->add_subcommand("real", "the machine's time runs with the host's again");
    o.show = o.clock->add_subcommand("show", "the time and the waiting programs");
    return o.clock;
}

int runClockCommand(Machine& m) {
    Options& o = gOptions;
    MachineClock& c = m.clock();
    // This tool waits for the machine's programs, never the other way round.
    c.leave();
    if (*o.setVirtual) {
        // Read from the host's clock directly, since the machine's may already be virtual.
        win::FILETIME utc = win::RealClock().systemTime();
        if (!o.at.empty()) {
            const auto local = parseLocal(o.at);
            const auto zone = win::findTimeZone(m.profile().timeZoneName);
            win::SYSTEMTIME u;
            // The steps run left to right and utc is written by the last one, so a bad text, an
            // unknown zone or a local time without a UTC equivalent all end in the same refusal,
            // with the clock untouched.
            if (!local || !zone || !win::localToUtc(*zone, *local, u) || !win::systemTimeToFileTime(u, utc))
                return refuse("virtual: --at: expected a local time \"YYYY-MM-DD HH:MM:SS\", not \"" + o.at + "\"");
        }
        c.setVirtual(utc);
    } else if (*o.advance) {
        const auto ms = parseDuration(o.duration);
        if (!ms)
            return refuse("advance: DURATION: expected a number and ms, s, m or h (\"90s\"), not \"" + o.duration +
                          "\"");
        if (!c.isVirtual()) return refuse("advance: the machine's clock is real (clock virtual first)");
        (void)stepClock(m, *ms);
    } else if (*o.real) {
        c.setReal();
    }
    printState(m);
    return 0;
}

}  // namespace machine::tool
