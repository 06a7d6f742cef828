#pragma once
// The per-call I/O context of the exports: the record a call acts on, the
// path it takes (the port engine for direct-port records, else the OS
// family's SCSI transport) and the retry plans of identify and sector read.
//
// Built on entry to an export and destroyed before it returns; a port path or
// transport lives for one attempt. Nothing here throws; failures are results.
//
//   CDeviceIo io(options);
//   int status = io.CheckPassword();

#include <cstdint>
#include <functional>
#include <memory>

#include "devices/ata_engine.h"
#include "devices/src/scsi_transport.h"

class CYRTOptions;
struct DeviceRecord;

class CDeviceIo {
public:
    explicit CDeviceIo(CYRTOptions* options);
    ~CDeviceIo();
    CDeviceIo(const CDeviceIo&) = delete;
    CDeviceIo& operator=(const CDeviceIo&) = delete;

    int SetPassword(char* password, unsigned short control);
    int RemovePassword(char* password, unsigned short control);
    int CheckPassword();
    int Identify(_IDENTIFY* out, bool sourceDisk, int portIndex);
    int ScsiInquiry(_INQUIRYDATA* out);
    int OneButton(int on);
    int ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer, bool sourceDisk);
    int WriteSectors(unsigned long lba, unsigned char count, unsigned char* buffer);
    int Int13Sectors(bool write, unsigned long lba, unsigned char count, unsigned char* buffer,
                     unsigned char biosDrive);

    CYRTOptions* Options;
    DeviceRecord* Record;  // the selected record at entry
    std::uint32_t DeviceNumber;
    std::unique_ptr<CPortPath> PortAccess;
    std::unique_ptr<CScsiTransport> Transport;

private:
    friend struct CDeviceIoTesting;
    using OpenPortFn = std::unique_ptr<CPortPath>(CYRTOptions* options, bool sourceDisk, int index);
    using MakeTransportFn = std::unique_ptr<CScsiTransport>(CYRTOptions* options);
    using MakeInt13Fn = std::unique_ptr<CInt13Access>(CYRTOptions* options);
    // Where the paths come from; only tests change them.
    struct Factories {
        OpenPortFn* openPort;
        MakeTransportFn* makeTransport;
        MakeInt13Fn* makeInt13;
    };
    static Factories& factories();

    bool DirectPort() const;
    bool Windows9x() const;
    bool Windows2000() const;
    bool SourceMissing(bool sourceDisk) const;
    bool OpenPort(bool sourceDisk, int index);
    void ClosePort();
    // f(transport) on a transport made for it alone; 0 when none can be made.
    template <typename F>
    int WithTransport(F&& f);
    int TransportStatus();
    // The retry plan of identify and sector read: attempts from index (five
    // when scan, on an internal direct-port disk), one more with -1 on Windows
    // 9x unless the plan is marked; the first nonzero result ends it.
    int RunPlan(bool sourceDisk, int index, bool scan, const std::function<int(int)>& attempt);
    int IdentifyAttempt(_IDENTIFY* out, bool sourceDisk, int index);
    int ReadAttempt(unsigned long lba, unsigned char count, unsigned char* buffer, bool sourceDisk, int index);
};
