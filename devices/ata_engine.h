#pragma once
// The ATA task-file engine: port access objects and the command sequences
// run over them, for drives addressed by port (and the system disk in some
// operations). Shared by the I/O exports and detection; not a public header.
//
// One port path lives for one export call: OpenPortAccess creates the port
// access object for the OS family, opens it, settles the port set and takes
// the machine-wide port lock; destroying the path closes the device and
// frees the lock.
//
//   if (auto path = OpenPortAccess(options, false, 0)) {
//       _IDENTIFY id{};
//       if (path->Identify(&id)) use(id.Words[6]);
//   }

#include <cstdint>
#include <memory>

class CYRTOptions;
struct _IDENTIFY;

// Port I/O through one device; the port is the absolute I/O address.
class CPortAccess {
public:
    explicit CPortAccess(CYRTOptions* options) : m_options(options) {}
    virtual ~CPortAccess() = default;
    CPortAccess(const CPortAccess&) = delete;
    CPortAccess& operator=(const CPortAccess&) = delete;

    virtual int Open() { return 1; }
    virtual int Close() { return 1; }
    virtual unsigned char InByte(unsigned long /*port*/) { return 0; }
    virtual unsigned short InWord(unsigned long /*port*/) { return 0; }
    virtual void OutByte(unsigned long /*port*/, unsigned char /*value*/) {}
    virtual void OutWord(unsigned long /*port*/, unsigned short /*value*/) {}

protected:
    CYRTOptions* m_options;
};

// An open port path: the engine operations on the port set it settled. Each
// returns 1 on success and 0 on failure, except SecurityStatus (0 to 4).
class CPortPath {
public:
    virtual ~CPortPath() = default;
    virtual int Identify(_IDENTIFY* out) = 0;
    virtual int SecurityStatus() = 0;
    // password: zero-terminated; at most 32 bytes are sent, zero-padded.
    virtual int SetPassword(const char* password, unsigned short control) = 0;
    virtual int UnlockPassword(const char* password, unsigned short control) = 0;
    virtual int DisablePassword(const char* password, unsigned short control) = 0;
    virtual int ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer) = 0;
    virtual int WriteSectors(unsigned long lba, unsigned char count, const unsigned char* buffer) = 0;
};

// Null when the port device does not open or no port set is known. With
// sourceDisk the system disk's set (0x1F0, 0x200, master) serves this path
// alone; otherwise the selected record's set, chosen by index while its
// PortAddress is 0 and written into the record at once.
std::unique_ptr<CPortPath> OpenPortAccess(CYRTOptions* options, bool sourceDisk, int index);

// A message-aware sleep of the whole time: messages sent to the thread are
// delivered meanwhile; posted ones wait for the program's loop.
void SleepPumping(std::uint32_t milliseconds);

// The status code of identify word 128's low byte: 4 expired, 3 locked, 2
// enabled, 1 none.
int SecurityStatusOf(const _IDENTIFY& identify);

// The password as every security command sends it: up to its zero, at most
// 32 bytes, into a zeroed field; a null password sends none.
void CopyPassword(std::uint8_t* to, const char* password);
