// Tessio on the kernel stand-in: the root bus below it, the machine's port
// bus (seen through a recorder) beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/port_requests.h"
#include "driver/tessio.h"
#include "testbed/testing/temp_machine.h"

using namespace win;
using machine::testing::TempMachine;

namespace {

// Forwards to the machine's bus, counting accesses; a read of the gated
// port waits until the test opens the gate.
class RecordingBus final : public PortBus {
public:
    // Counted before the wait, so a read held at the gate already shows in `accesses`. Only byte
    // reads can be held.
    std::uint8_t inByte(std::uint32_t port) override {
        note(port);
        waitAtGate(port);
        return machinePortBus().inByte(port);
    }
    std::uint16_t inWord(std::uint32_t port) override {
        note(port);
        return machinePortBus().inWord(port);
    }
    void outByte(std::uint32_t port, std::uint8_t value) override {
        note(port);
        machinePortBus().outByte(port, value);
    }
    // The only access whose value is kept, which lets a test see how the driver put the request's
    // bytes together.
    void outWord(std::uint32_t port, std::uint16_t value) override {
        note(port);
        writes.push_back({port, value});
        machinePortBus().outWord(port, value);
    }

    void gate(std::uint32_t port) { gated = port; }
    // Returns at once if the read is already at the gate, because `inside` is set under the mutex
    // and stays set. The order of the two threads therefore does not matter.
    void waitUntilInside() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return inside; });
    }
    // Opens for good: `opened` is never cleared, so later reads of the gated port pass straight
    // through.
    void open() {
        std::lock_guard l(m);
        opened = true;
        cv.notify_all();
    }

    // Atomic because requests may run on a thread of their own beside the test's.
    std::atomic<int> accesses{0};
    std::vector<std::pair<std::uint32_t, std::uint16_t>> writes;

private:
    void note(std::uint32_t) { ++accesses; }
    void waitAtGate(std::uint32_t port) {
        if (port != gated) return;
        std::unique_lock l(m);
        inside = true;
        cv.notify_all();
        cv.wait(l, [&] { return opened; });
    }
    // A value no test asks for, so nothing waits until gate() is called. It is not guarded by the
    // mutex, so gate() must come before the reading thread is started.
    std::uint32_t gated = ~0u;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, opened = false;
};

// Lays out a request: the port in four bytes, lowest first, then the value. Port 0x1F2 with {0x34,
// 0x12} gives F2 01 00 00 34 12.
std::vector<std::uint8_t> portBytes(std::uint32_t port, std::initializer_list<std::uint8_t> value = {}) {
    // Built byte by byte: an insert of the list trips a false array-bounds
    // warning of the optimiser.
    std::vector<std::uint8_t> b;
    b.reserve(4 + value.size());
    for (int shift = 0; shift < 32; shift += 8) b.push_back(std::uint8_t(port >> shift));
    for (std::uint8_t v : value) b.push_back(v);
    return b;
}

// The order of the members matters: the recorder is declared before the scope that installs it,
// and so outlives it. Requests are sent to `pdo`, the bottom of the stack, and reach Tessio's
// device attached above it; `root` answers and counts what Tessio passes down.
struct Tessio : ::testing::Test {
    TempMachine pc;
    RecordingBus recorder;
    ScopedPortBus useRecorder{recorder};
    RootBus root;
    std::unique_ptr<DRIVER_OBJECT> driver = createDriverObject("Tessio");
    DEVICE_OBJECT* pdo = root.createPdo();
    DEVICE_OBJECT* fdo = nullptr;
    bool removed = false;

    void SetUp() override {
        ASSERT_EQ(loadDriver(*driver, DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(addDevice(*driver, pdo), STATUS_SUCCESS);
        fdo = findDevice("\\Device\\Gpd0");
        ASSERT_NE(fdo, nullptr);
    }
    void TearDown() override {
        // A test that has removed the device itself must not have it removed again, as `fdo` is
        // then deleted.
        if (!removed) remove();
    }
    // Usable only until the remove request has gone through, since the extension goes with the
    // device. Tests that look at it do so before remove().
    DEVICE_EXTENSION& ext() { return *static_cast<DEVICE_EXTENSION*>(fdo->DeviceExtension); }
    KernelResult start() { return sendStart(pdo, CmResources::port(0x1F0, 8)); }
    KernelResult remove() {
        // Set before sending, so TearDown stays away even if the request fails.
        removed = true;
        return sendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    }
    KernelResult control(ULONG code, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
        return sendDeviceControl(pdo, code, in, out);
    }
};

TEST_F(Tessio, AddDeviceNamesLinksAndAttachesTheDevice) {
    EXPECT_EQ(resolveSymbolicLink("\\DosDevices\\GpdDev"), fdo);
    EXPECT_EQ(fdo->DeviceType, GPD_TYPE);
    EXPECT_EQ(pdo->AttachedDevice, fdo);
    // AddDevice has to clear this flag itself. The I/O manager does so only for devices created in
    // DriverEntry, and while it is set nothing can attach above the device.
    EXPECT_EQ(fdo->Flags & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_NE(fdo->Flags & DO_POWER_PAGABLE, 0u);
    EXPECT_EQ(ext().DeviceObject, fdo);
    EXPECT_EQ(ext().NextLowerDriver, pdo);
    EXPECT_EQ(ext().PortMemoryType, 1u);
    EXPECT_EQ(ext().Started, 0);
    EXPECT_EQ(ext().RemoveLock.AllocateTag, 0x54524F50u);  // "PORT"
    EXPECT_EQ(ext().RemoveLock.MaxLockedMinutes, 1u);
    EXPECT_EQ(ext().RemoveLock.HighWatermark, 5u);
}

TEST_F(Tessio, AnyRequestBeforeStartIsNotReady) {
    std::vector<std::uint8_t> out(1);
    EXPECT_EQ(sendMajor(pdo, IRP_MJ_CREATE).status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(sendMajor(pdo, IRP_MJ_CLOSE).status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(control(IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7), out).status, STATUS_DEVICE_NOT_READY);
    // The refusal comes before any port is touched, not after.
    EXPECT_EQ(recorder.accesses, 0);
}

// Reads want exactly four bytes in and room for at least the value; writes want the port and at
// least the value. `information` is the size of the value alone, so a word write with 6 bytes in
// reports 2.
TEST_F(Tessio, RequestsAreCheckedAndServedAsTabled) {
    ASSERT_EQ(start().status, STATUS_SUCCESS);
    struct Case {
        const char* what;
        ULONG code;
        std::vector<std::uint8_t> in;
        std::size_t outLength;
        NTSTATUS status;
        ULONG_PTR information;
        bool touchesPort;
    };
    // Each width has cases at its limit and just off it. The last entry carries access 2, write,
    // in bits 14 and 15 of the control code, so a match on the function number alone would let it
    // through.
    const Case cases[] = {
        {"read byte, 4 in, 1 out", IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7), 1, STATUS_SUCCESS, 1, true},
        {"read byte, 5 in", IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7, {0}), 1, STATUS_INVALID_PARAMETER, 0, false},
        {"read byte, 3 in", IOCTL_GPD_READ_PORT_BYTE, {0xF7, 0x01, 0}, 1, STATUS_INVALID_PARAMETER, 0, false},
        {"read byte, 0 out", IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7), 0, STATUS_INVALID_PARAMETER, 0, false},
        {"read word, 1 out", IOCTL_GPD_READ_PORT_WORD, portBytes(0x1F0), 1, STATUS_INVALID_PARAMETER, 0, false},
        {"read word, 2 out", IOCTL_GPD_READ_PORT_WORD, portBytes(0x1F0), 2, STATUS_SUCCESS, 2, true},
        {"read dword, 4 out", IOCTL_GPD_READ_PORT_DWORD, portBytes(0x1F4), 4, STATUS_SUCCESS, 4, true},
        {"write word, 6 in", IOCTL_GPD_WRITE_PORT_WORD, portBytes(0x1F2, {0x01, 0x00}), 0, STATUS_SUCCESS, 2, true},
        {"write word, 5 in", IOCTL_GPD_WRITE_PORT_WORD, portBytes(0x1F2, {0x01}), 0, STATUS_INVALID_PARAMETER, 0,
         false},
        {"write byte, 4 in", IOCTL_GPD_WRITE_PORT_BYTE, portBytes(0x1F2), 0, STATUS_INVALID_PARAMETER, 0, false},
        {"write dword, 8 in", IOCTL_GPD_WRITE_PORT_DWORD, portBytes(0x1F4, {1, 2, 3, 4}), 0, STATUS_SUCCESS, 4, true},
        {"write dword, 7 in", IOCTL_GPD_WRITE_PORT_DWORD, portBytes(0x1F4, {1, 2, 3}), 0, STATUS_INVALID_PARAMETER, 0,
         false},
        {"unknown code", 0x9C40640C, portBytes(0x1F7), 4, STATUS_INVALID_PARAMETER, 0, false},
        {"a read code with the wrong access", 0x9C40A400, portBytes(0x1F7), 1, STATUS_INVALID_PARAMETER, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> out(c.outLength);
        // The counter runs on through the whole table, so each case compares with its own start.
        int before = recorder.accesses;
        KernelResult r = control(c.code, c.in, out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.information, c.information);
        EXPECT_EQ(recorder.accesses > before, c.touchesPort);
    }
}

TEST_F(Tessio, ReadsTheDrivesStatusWhateverRangeWasAssigned) {
    // The range assigned here is not the one read below. The request names an absolute port, so
    // 0x1F7 is read as it stands and not as an offset from 0x170.
    ASSERT_EQ(sendStart(pdo, CmResources::port(0x170, 8)).status, STATUS_SUCCESS);
    std::vector<std::uint8_t> out(1);
    KernelResult r = control(IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7), out);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // In the ATA status register this is drive ready, 0x40, with seek complete, 0x10.
    EXPECT_EQ(out[0], 0x50);
    EXPECT_EQ(ext().PortBase, reinterpret_cast<PVOID>(0x170));  // unchanged by the request
}

TEST_F(Tessio, WritesLittleEndianValuesAndReadsThemBack) {
    ASSERT_EQ(start().status, STATUS_SUCCESS);
    std::vector<std::uint8_t> none;
    ASSERT_EQ(control(IOCTL_GPD_WRITE_PORT_WORD, portBytes(0x1F2, {0x34, 0x12}), none).status, STATUS_SUCCESS);
    ASSERT_EQ(recorder.writes.size(), 1u);
    EXPECT_EQ(recorder.writes[0], std::make_pair(0x1F2u, std::uint16_t(0x1234)));

    // One byte more than a byte write needs; 0xEE must be ignored. The read back likewise has a
    // larger buffer than its single byte.
    ASSERT_EQ(control(IOCTL_GPD_WRITE_PORT_BYTE, portBytes(0x1F3, {0x5A, 0xEE}), none).status, STATUS_SUCCESS);
    std::vector<std::uint8_t> out(4);
    ASSERT_EQ(control(IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F3), out).status, STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0x5A);
}

TEST_F(Tessio, ServesOnlyTheAtaRegistersOfTheKnownPortSets) {
    ASSERT_EQ(start().status, STATUS_SUCCESS);
    // Takes the first and last registers of several sets and their control ports. With 0x1F0,
    // 0x170 and 0x180 the control port lies 0x206 higher: 0x3F6, 0x376 and 0x386.
    const std::uint32_t served[] = {0x1F0,  0x1F7,  0x3F6, 0x170, 0x177,  0x376,  0xFE00, 0xFE07, 0xFE10,
                                    0xFE20, 0xFE30, 0x180, 0x386, 0xFFF0, 0xFFFE, 0xDFF0, 0xDFFE};
    // Neighbours just outside a set, ports of other hardware such as PCI configuration at 0xCF8
    // and 0xCFC, and the gap between 0xFE07 and 0xFE10. The last one has 0x1F7 in its low 16 bits,
    // so cutting the number to 16 bits before the check would let it pass.
    const std::uint32_t refused[] = {0x1EF, 0x1F8, 0x3F7,  0xCF8,  0xCFC,  0x60,
                                     0x64,  0x80,  0xFE08, 0xFE0F, 0xFFFF, 0x100001F7};
    std::vector<std::uint8_t> out(1);
    for (std::uint32_t port : served) {
        SCOPED_TRACE(port);
        EXPECT_EQ(control(IOCTL_GPD_READ_PORT_BYTE, portBytes(port), out).status, STATUS_SUCCESS);
    }
    // Taken after the served ports, so that the final comparison covers the refused ones only.
    int before = recorder.accesses;
    std::vector<std::uint8_t> none;
    for (std::uint32_t port : refused) {
        SCOPED_TRACE(port);
        KernelResult r = control(IOCTL_GPD_READ_PORT_BYTE, portBytes(port), out);
        EXPECT_EQ(r.status, STATUS_ACCESS_DENIED);
        EXPECT_EQ(r.information, 0u);
        EXPECT_EQ(control(IOCTL_GPD_WRITE_PORT_BYTE, portBytes(port, {0}), none).status, STATUS_ACCESS_DENIED);
    }
    out.resize(2);
    // The first byte is allowed but the second would be 0x1F8, so the whole width of the access
    // has to be checked and not just its start.
    EXPECT_EQ(control(IOCTL_GPD_READ_PORT_WORD, portBytes(0x1F7), out).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(recorder.accesses, before);
}

TEST_F(Tessio, OpensOnlyForAdministrators) {
    // Without the start even an administrator would get STATUS_DEVICE_NOT_READY.
    ASSERT_EQ(start().status, STATUS_SUCCESS);
    DEVICE_OBJECT* opened = nullptr;
    EXPECT_EQ(openDevice("\\\\.\\GpdDev", Caller{false}, &opened).status, STATUS_ACCESS_DENIED);
    // Names are matched without regard to case, so another spelling leads to the same device and
    // must meet the same refusal.
    EXPECT_EQ(openDevice("\\DosDevices\\gpddev", Caller{false}, &opened).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(openDevice("\\DosDevices\\GpdDev", Caller{true}, &opened).status, STATUS_SUCCESS);
    EXPECT_EQ(opened, fdo);
    EXPECT_EQ(closeDevice(opened).status, STATUS_SUCCESS);
}

TEST_F(Tessio, StartWalksEveryResource) {
    struct Case {
        const char* what;
        CmResources resources;
        NTSTATUS status;
        bool mapped;
    };
    // Memory, or a port translated to memory, has to be mapped; a plain port is used by its
    // number. A resource of another kind fails the start even when a usable port follows it.
    const Case cases[] = {
        {"port", CmResources::port(0x1F0, 8), STATUS_SUCCESS, false},
        {"port translated to memory", CmResources().addPortAsMemory(0x1F0, 8), STATUS_SUCCESS, true},
        {"memory", CmResources().addMemory(0xD0000, 0x1000), STATUS_SUCCESS, true},
        {"memory of no length", CmResources().addMemory(0xD0000, 0), STATUS_INSUFFICIENT_RESOURCES, false},
        {"an interrupt", CmResources().addInterrupt(14, 14), STATUS_UNSUCCESSFUL, false},
        {"an interrupt, then a port", CmResources().addInterrupt(14, 14).addPort(0x1F0, 8), STATUS_UNSUCCESSFUL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RootBus bus;
        DEVICE_OBJECT* pdo2 = nullptr;
        // One device at a time has the name: the fixture's goes first.
        if (!removed) remove();
        pdo2 = bus.createPdo();
        ASSERT_EQ(addDevice(*driver, pdo2), STATUS_SUCCESS);
        DEVICE_OBJECT* dev = findDevice("\\Device\\Gpd0");
        // Belongs to this round's device and is gone after the remove request at the end of the
        // loop.
        auto& e = *static_cast<DEVICE_EXTENSION*>(dev->DeviceExtension);
        std::size_t mappedBefore = mappedIoSpaces();
        EXPECT_EQ(sendStart(pdo2, c.resources).status, c.status);
        EXPECT_EQ(e.Started, NT_SUCCESS(c.status) ? 1 : 0);
        EXPECT_EQ(e.PortWasMapped, c.mapped ? 1 : 0);
        EXPECT_EQ(mappedIoSpaces(), mappedBefore + (c.mapped ? 1 : 0));
        if (!c.mapped && NT_SUCCESS(c.status)) {
            // An unmapped port is kept as the number itself in a pointer, not as an address to
            // read through.
            EXPECT_EQ(e.PortBase, reinterpret_cast<PVOID>(0x1F0));
        }
        EXPECT_EQ(sendPnp(pdo2, IRP_MN_REMOVE_DEVICE).status, STATUS_SUCCESS);
        // Holds for the failed starts as well: a remove undoes exactly what the start mapped.
        EXPECT_EQ(mappedIoSpaces(), mappedBefore);
    }
}

TEST_F(Tessio, StartWithoutBothListsFailsAndLaterRequestsAreNotReady) {
    CmResources res = CmResources::port(0x1F0, 8);
    // No lists at all, then each one without the other. The raw and the translated list are both
    // required.
    EXPECT_EQ(sendPnp(pdo, IRP_MN_START_DEVICE, {}).status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(sendPnp(pdo, IRP_MN_START_DEVICE, {&res.raw, nullptr}).status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(sendPnp(pdo, IRP_MN_START_DEVICE, {nullptr, &res.translated}).status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ext().Started, 0);
    std::vector<std::uint8_t> out(1);
    EXPECT_EQ(control(IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7), out).status, STATUS_DEVICE_NOT_READY);
    // The failed starts must give the lock back too; one holder left over would keep a later
    // remove waiting.
    EXPECT_EQ(removeLockHolders(&ext().RemoveLock), 0);
}

TEST_F(Tessio, StartWaitsForALowerDriverThatPends) {
    root.answerPnp(IRP_MN_START_DEVICE, RootBus::Answer::Pend);
    EXPECT_EQ(start().status, STATUS_SUCCESS);
    // Set only once the lower driver has finished. The request was pended below, yet its sender
    // sees the final status.
    EXPECT_EQ(ext().Started, 1);
    EXPECT_EQ(root.seen(IRP_MJ_PNP, IRP_MN_START_DEVICE), 1);
}

TEST_F(Tessio, StartFailsWithTheLowerDriversFailure) {
    root.answerPnp(IRP_MN_START_DEVICE, RootBus::Answer::Fail, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(start().status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ext().Started, 0);
}

TEST_F(Tessio, QueryStopFailsAndTheDeviceKeepsServing) {
    ASSERT_EQ(start().status, STATUS_SUCCESS);
    EXPECT_EQ(sendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE).status, STATUS_UNSUCCESSFUL);
    // Tessio refuses this request itself, so the bus below must never see it.
    EXPECT_EQ(root.seen(IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE), 0);
    EXPECT_EQ(removeLockHolders(&ext().RemoveLock), 0);
    EXPECT_EQ(sendMajor(pdo, IRP_MJ_CREATE).status, STATUS_SUCCESS);
}

TEST_F(Tessio, QueryRemoveReleasesTheLockSoRemoveReturns) {
    ASSERT_EQ(start().status, STATUS_SUCCESS);
    EXPECT_EQ(sendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE).status, STATUS_SUCCESS);
    EXPECT_EQ(root.seen(IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE), 1);
    LONG holders = removeLockHolders(&ext().RemoveLock);
    // Marking the device as removed makes TearDown skip its own remove. The ASSERT that follows
    // then fails the test instead of letting it hang.
    if (holders != 0) removed = true;  // a remove would wait for ever
    ASSERT_EQ(holders, 0);
    EXPECT_EQ(remove().status, STATUS_SUCCESS);
    EXPECT_EQ(findDevice("\\Device\\Gpd0"), nullptr);
}

TEST_F(Tessio, OtherPnpRequestsGoDown) {
    // The device has not been started here: these requests are passed on whatever its state.
    EXPECT_EQ(sendPnp(pdo, IRP_MN_QUERY_CAPABILITIES).status, STATUS_SUCCESS);
    EXPECT_EQ(root.seen(IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES), 1);
    EXPECT_EQ(removeLockHolders(&ext().RemoveLock), 0);
    EXPECT_EQ(sendSystemControl(pdo).status, STATUS_NOT_SUPPORTED);  // unchanged, as it came
    EXPECT_EQ(root.seen(IRP_MJ_SYSTEM_CONTROL), 1);
    EXPECT_EQ(sendPower(pdo).status, STATUS_SUCCESS);
    EXPECT_EQ(root.seen(IRP_MJ_POWER), 1);
}

TEST_F(Tessio, SurpriseRemovalUnmapsThenRemoveDetachesAndDeletes) {
    ASSERT_EQ(sendStart(pdo, CmResources().addMemory(0xD0000, 0x1000)).status, STATUS_SUCCESS);
    std::size_t mapped = mappedIoSpaces();
    EXPECT_EQ(sendPnp(pdo, IRP_MN_SURPRISE_REMOVAL).status, STATUS_SUCCESS);
    EXPECT_EQ(mappedIoSpaces(), mapped - 1);
    // Cleared along with the unmapping, so the remove that follows does not unmap a second time;
    // the last line of the test checks that.
    EXPECT_EQ(ext().PortWasMapped, 0);
    EXPECT_EQ(ext().Removed, 1);

    std::vector<std::uint8_t> out(1);
    EXPECT_EQ(control(IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7), out).status, STATUS_DEVICE_NOT_READY);
    // Power requests are refused with a status of their own after the removal, and they no longer
    // reach the bus.
    EXPECT_EQ(sendPower(pdo).status, STATUS_DELETE_PENDING);
    EXPECT_EQ(root.seen(IRP_MJ_POWER), 0);

    EXPECT_EQ(remove().status, STATUS_SUCCESS);
    EXPECT_EQ(root.seen(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE), 1);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(findDevice("\\Device\\Gpd0"), nullptr);
    EXPECT_EQ(symbolicLinkCount("\\DosDevices\\GpdDev"), 0u);
    EXPECT_EQ(mappedIoSpaces(), mapped - 1);
}

TEST_F(Tessio, RemoveWaitsForARequestInsideASlowPortRead) {
    ASSERT_EQ(start().status, STATUS_SUCCESS);
    // Set before the reader thread exists, as gate() takes no lock.
    recorder.gate(0x1F7);
    KernelResult read;
    std::vector<std::uint8_t> out(1);
    std::thread reader([&] { read = control(IOCTL_GPD_READ_PORT_BYTE, portBytes(0x1F7), out); });
    // The remover may start only now. The reader must already be inside its request, or the remove
    // could win and the read would be refused.
    recorder.waitUntilInside();

    std::atomic<bool> removeReturned{false};
    std::thread remover([&] {
        remove();
        removeReturned = true;
    });
    // The remover cannot finish while the reader holds the lock; new
    // requests are refused meanwhile.
    while (sendMajor(pdo, IRP_MJ_CREATE).status != STATUS_DELETE_PENDING) std::this_thread::yield();
    EXPECT_FALSE(removeReturned);
    // Must come before the joins, since the reader waits for the gate and the remover for the
    // reader. The read then completes normally although its device is on the way out.
    recorder.open();
    reader.join();
    remover.join();
    EXPECT_TRUE(removeReturned);
    EXPECT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0x50);
    EXPECT_EQ(findDevice("\\Device\\Gpd0"), nullptr);
}

// The three failures strike one step later each time: creating the device, making the link,
// attaching to the stack. Each obstacle is cleared before the next, or the earlier step would fail
// again.
TEST(TessioAddDevice, UnwindsEachFailure) {
    TempMachine pc;
    RootBus root;
    auto driver = createDriverObject("Tessio");
    ASSERT_EQ(loadDriver(*driver, DriverEntry), STATUS_SUCCESS);

    // The name is taken: nothing is left behind.
    DEVICE_OBJECT* squatter = nullptr;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Gpd0");
    // Created under the bus's driver, so it does not enter Tessio's own device list, which must be
    // empty at the end.
    ASSERT_EQ(IoCreateDevice(&root.driver(), 0, &name, 0, 0, 0, &squatter), STATUS_SUCCESS);
    EXPECT_EQ(addDevice(*driver, root.createPdo()), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(symbolicLinkCount("\\DosDevices\\GpdDev"), 0u);
    IoDeleteDevice(squatter);

    // The link is taken: the device goes again.
    UNICODE_STRING link, other;
    RtlInitUnicodeString(&link, u"\\DosDevices\\GpdDev");
    RtlInitUnicodeString(&other, u"\\Device\\Other");
    // The collision is on the link's name, so its target need not exist.
    ASSERT_EQ(IoCreateSymbolicLink(&link, &other), STATUS_SUCCESS);
    EXPECT_EQ(addDevice(*driver, root.createPdo()), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(findDevice("\\Device\\Gpd0"), nullptr);
    IoDeleteSymbolicLink(&link);

    // Nothing to attach to: link and device go.
    DEVICE_OBJECT* gone = root.createPdo();
    // A device about to be deleted accepts nothing above it, so the attach fails after the device
    // and link have been made.
    gone->pendingDelete = true;
    EXPECT_EQ(addDevice(*driver, gone), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(findDevice("\\Device\\Gpd0"), nullptr);
    EXPECT_EQ(symbolicLinkCount("\\DosDevices\\GpdDev"), 0u);
    // The head of the driver's device list: no half-built device is left on it after all three
    // failures.
    EXPECT_EQ(driver->DeviceObject, nullptr);
}

TEST(TessioEntry, InstallsItsEntriesAndSucceeds) {
    auto driver = createDriverObject("Tessio");
    ASSERT_EQ(loadDriver(*driver, DriverEntry), STATUS_SUCCESS);
    for (UCHAR major :
         {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_PNP, IRP_MJ_POWER, IRP_MJ_SYSTEM_CONTROL})
        EXPECT_NE(driver->MajorFunction[major], nullptr) << int(major);
    EXPECT_EQ(driver->MajorFunction[IRP_MJ_READ], nullptr);  // the I/O manager refuses those itself
    // Opening, closing and control requests can share one routine, which has to tell them apart by
    // the request's major code.
    EXPECT_EQ(driver->MajorFunction[IRP_MJ_CREATE], driver->MajorFunction[IRP_MJ_DEVICE_CONTROL]);
    EXPECT_NE(driver->DriverExtension->AddDevice, nullptr);
    // An ASSERT, because the unload below depends on this entry.
    ASSERT_NE(driver->DriverUnload, nullptr);
    unloadDriver(*driver);
}

}  // namespace
