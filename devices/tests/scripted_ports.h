#pragma once
// Port access for the engine's tests: a drive answering from a small script
// on the system disk's set (0x1F0, control at 0x3F6), every access recorded
// with the virtual time it happened at, and a trace that reads as the
// register sequence ("dh=A0 st? alt?x20000 cmd=EC [+250ms] ...").

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/ata_engine.h"

namespace ports_test {

struct Access {
    bool write;
    bool word;
    unsigned long port;
    unsigned value;
    std::uint64_t tick;
};

struct ScriptedDrive {
    std::uint8_t idle = 0x50;       // status between commands
    bool busy = false;              // BSY for ever (reads 0xD0)
    bool raisesDrq = true;          // a command's data phase comes
    bool drqPerBlock = true;        // DRQ drops after each block until the next status read
    std::uint8_t endStatus = 0x50;  // after the last data word
    std::vector<std::uint16_t> written;

    // Driven by the port access.
    std::uint8_t count = 0;
    int words = 0;
    bool blockEnded = false;
    std::uint8_t current = 0x50;
    std::uint16_t nextWord = 0;
    std::uint8_t status();
    void command(std::uint8_t code);
    std::uint16_t readWord();
    void writeWord(std::uint16_t w);
};

class ScriptedPorts final : public CPortAccess {
public:
    ScriptedPorts(ScriptedDrive& drive, std::vector<Access>& log) : CPortAccess(nullptr), m_drive(drive), m_log(log) {}
    unsigned char InByte(unsigned long port) override;
    unsigned short InWord(unsigned long port) override;
    void OutByte(unsigned long port, unsigned char value) override;
    void OutWord(unsigned long port, unsigned short value) override;

private:
    void record(bool write, bool word, unsigned long port, unsigned value);
    ScriptedDrive& m_drive;
    std::vector<Access>& m_log;
};

// The register sequence of a log on the system disk's set, repeated tokens
// counted, virtual time gaps in brackets.
std::string Trace(const std::vector<Access>& log);
// The virtual time gaps of a log, in order.
std::vector<std::uint64_t> Gaps(const std::vector<Access>& log);

}  // namespace ports_test
