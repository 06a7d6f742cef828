/*
 * Answers port accesses from a small drive state and logs each one with the virtual clock's tick.
 * A command byte loads the number of data words, word transfers count it down, and the status byte
 * follows from what is left. Reading either status port also releases the next block, so with
 * drqPerBlock set, a caller that skips that read between blocks gets 0xFFFF or has its words
 * dropped. Trace and Gaps then turn the finished log into text and time steps.
 */
#include "devices/tests/scripted_ports.h"

#include <cstdio>

#include "win/base/clock.h"

namespace ports_test {

namespace {
constexpr unsigned long kBase = 0x1F0, kControl = 0x3F6;
}

std::uint8_t ScriptedDrive::status() {
    if (busy) return 0xD0;
    if (words > 0) return blockEnded ? 0x50 : 0x58;
    return current;
}

void ScriptedDrive::command(std::uint8_t code) {
    blockEnded = false;
    if (!raisesDrq) {
        current = idle;
        return;
    }
    const bool sectors = code == 0x20 || code == 0x30;
    // For the two sector commands a count of 0 means 256 sectors, as in ATA, giving 65536 words; a
    // count of 2 gives 512. Other commands move one block of 256 words.
    words = 256 * (sectors ? (count ? count : 256) : 1);
}

std::uint16_t ScriptedDrive::readWord() {
    if (words == 0 || blockEnded) return 0xFFFF;
    // Zero is also a multiple of 256, so the end of the transfer is tested first. With 512 words,
    // the 256th read sets blockEnded and the 512th sets endStatus.
    if (--words == 0) current = endStatus;
    else if (drqPerBlock && words % 256 == 0) blockEnded = true;
    return nextWord++;
}

void ScriptedDrive::writeWord(std::uint16_t w) {
    if (words == 0 || blockEnded) return;
    written.push_back(w);
    if (--words == 0) current = endStatus;
    else if (drqPerBlock && words % 256 == 0) blockEnded = true;
}

void ScriptedPorts::record(bool write, bool word, unsigned long port, unsigned value) {
    m_log.push_back({write, word, port, value, win::clock().tickCount64()});
}

unsigned char ScriptedPorts::InByte(unsigned long port) {
    std::uint8_t v = 0xFF;
    if (port == kBase + 7 || port == kControl) {
        // Status is taken before the flag is cleared: the first read after a block shows 0x50, the
        // next one 0x58.
        v = m_drive.status();
        // The drive has the next block ready by the time it is asked.
        m_drive.blockEnded = false;
    }
    record(false, false, port, v);
    return v;
}

unsigned short ScriptedPorts::InWord(unsigned long port) {
    const std::uint16_t v = port == kBase ? m_drive.readWord() : 0xFFFF;
    record(false, true, port, v);
    return v;
}

void ScriptedPorts::OutByte(unsigned long port, unsigned char value) {
    record(true, false, port, value);
    if (port == kBase + 2) m_drive.count = value;
    if (port == kBase + 7) m_drive.command(value);
}

void ScriptedPorts::OutWord(unsigned long port, unsigned short value) {
    record(true, true, port, value);
    if (port == kBase) m_drive.writeWord(value);
}

namespace {

std::string token(const Access& a) {
    static const char* const names[] = {"data", "r1", "count", "lbaL", "lbaM", "lbaH", "dh", "st"};
    std::string name;
    if (a.port == kControl) name = a.write ? "ctl" : "alt";
    else if (a.port >= kBase && a.port <= kBase + 7)
        name = a.write && a.port == kBase + 7 ? "cmd" : names[a.port - kBase];
    else name = std::to_string(a.port);
    if (!a.write) return name + "?";
    if (a.word) return name + "!";
    char value[8];
    std::snprintf(value, sizeof value, "=%02X", a.value);
    return name + value;
}

}  // namespace

std::string Trace(const std::vector<Access>& log) {
    std::string out;
    std::string last;
    int repeat = 0;
    const auto flush = [&] {
        if (repeat == 0) return;
        if (!out.empty()) out += ' ';
        out += last;
        if (repeat > 1) out += "x" + std::to_string(repeat);
        repeat = 0;
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Flushing before the gap splits a run of equal tokens: two status reads 250 ms apart give
        // "st? [+250ms] st?", not "st?x2".
        if (i > 0 && log[i].tick != log[i - 1].tick) {
            flush();
            out += " [+" + std::to_string(log[i].tick - log[i - 1].tick) + "ms]";
        }
        std::string t = token(log[i]);
        if (t != last) flush();
        last = t;
        ++repeat;
    }
    flush();
    return out;
}

std::vector<std::uint64_t> Gaps(const std::vector<Access>& log) {
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < log.size(); ++i)
        if (log[i].tick != log[i - 1].tick) gaps.push_back(log[i].tick - log[i - 1].tick);
    return gaps;
}

}  // namespace ports_test
