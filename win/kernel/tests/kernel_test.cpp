/*
 * Tests the kernel layer's driver-facing behaviour: requests travelling down a device stack and
 * back up, remove locks, port access, device names and access lists, status translation, driver
 * loading and root device resources. The stack tests attach a filter device above a root bus
 * device, send requests in and compare what the filter saw with what the sender got. The filter's
 * dispatch routines reach their state through two globals, which the fixture sets again before
 * each stack test. The remaining tests build what they need themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testbed/testing/temp_machine.h"
#include "win/kernel/kernel.h"

using namespace win;
using machine::testing::TempMachine;

namespace {

// A pass-through driver above the root bus that watches requests come back.
struct Watch {
    int calls = 0;
    DEVICE_OBJECT* device = nullptr;
    bool pendingReturned = false;
    NTSTATUS answer = STATUS_SUCCESS;  // what the routine returns
};
// Handed to the completion routine as its context, so it must outlive any request still under way.
Watch watch;
// The device below the filter, as returned by the attach; the dispatch routines pass requests on
// to it.
DEVICE_OBJECT* lowerOf = nullptr;

// Records what it was called with, then lets completion carry on upwards as long as the answer
// stays STATUS_SUCCESS.
NTSTATUS WatchCompletion(DEVICE_OBJECT* device, IRP* irp, PVOID context) {
    auto* w = static_cast<Watch*>(context);
    ++w->calls;
    w->device = device;
    w->pendingReturned = irp->PendingReturned;
    // A routine that lets a request go on must pass the pending mark up itself, or the levels
    // above would not learn that the request was completed later.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return w->answer;
}

// The stack location is copied before the routine is set, because the copy clears the next
// location's control flags, which say when the routine runs. The three 1s ask for it on success,
// error and cancel. The lower driver's status is returned as it is, so a STATUS_PENDING agrees
// with the mark set in WatchCompletion.
NTSTATUS WatchDispatch(DEVICE_OBJECT*, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, WatchCompletion, &watch, 1, 1, 1);
    return IoCallDriver(lowerOf, irp);
}

// Members are built in order, so the bus exists before it is asked for its device, and the filter
// driver before a device is created for it.
struct Stack : ::testing::Test {
    RootBus root;
    std::unique_ptr<DRIVER_OBJECT> filter = createDriverObject("Watch");
    DEVICE_OBJECT* pdo = root.createPdo();
    DEVICE_OBJECT* top = nullptr;

    void SetUp() override {
        watch = {};
        // Requests of all kinds go through the same routine; a test can replace single entries
        // afterwards.
        for (auto& f : filter->MajorFunction) f = WatchDispatch;
        ASSERT_EQ(IoCreateDevice(filter.get(), 0, nullptr, 0x22, 0, 0, &top), STATUS_SUCCESS);
        lowerOf = IoAttachDeviceToDeviceStack(top, pdo);
        ASSERT_EQ(lowerOf, pdo);
    }
    void TearDown() override {
        // Detaching takes the lower device, the one that was attached to, and comes before the
        // upper device is deleted.
        IoDetachDevice(pdo);
        IoDeleteDevice(top);
    }
};

TEST_F(Stack, CompletionRoutinesRunOnTheWayUpWithTheSettersDevice) {
    // One level for the bus device and one for the filter attached to it.
    EXPECT_EQ(top->StackSize, 2);
    // The request is addressed to the lower device but enters at the top of the stack, as the
    // filter's call count shows.
    KernelResult r = sendPnp(pdo, IRP_MN_QUERY_CAPABILITIES);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(watch.calls, 1);
    EXPECT_EQ(watch.device, top);
    EXPECT_FALSE(watch.pendingReturned);

    // The routine was set for errors as well, so a failed request still raises the count, to 2.
    root.answerPnp(IRP_MN_QUERY_CAPABILITIES, RootBus::Answer::Fail, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(sendPnp(pdo, IRP_MN_QUERY_CAPABILITIES).status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(watch.calls, 2);
}

TEST_F(Stack, ARequestCompletedFromAnotherThreadReachesItsOriginator) {
    // The bus holds the request and completes it later; the sender must get the final status and
    // not STATUS_PENDING.
    root.answerPnp(IRP_MN_START_DEVICE, RootBus::Answer::Pend);
    CmResources res = CmResources::port(0x1F0, 8);
    EXPECT_EQ(sendStart(pdo, res).status, STATUS_SUCCESS);
    EXPECT_EQ(watch.calls, 1);
    EXPECT_TRUE(watch.pendingReturned);
}

// The routine keeps the request: the originator sees it only when the
// filter completes it again.
NTSTATUS KeepDispatch(DEVICE_OBJECT*, IRP* irp) {
    // The event lives on this stack frame, so the function may not return before the completion
    // routine has signalled it.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT*, IRP*, PVOID e) {
            KeSetEvent(static_cast<KEVENT*>(e), IO_NO_INCREMENT, 0);
            // Stops the completion at this level, leaving the request with the filter. The pending
            // mark is not passed on, since the dispatch routine completes the request itself
            // before returning.
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &event, 1, 1, 1);
    // Any status but STATUS_PENDING means the routine has already run, so there is nothing to wait
    // for.
    if (IoCallDriver(lowerOf, irp) == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
    irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    irp->IoStatus.Information = 7;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Must equal the status stored in the request, as the request was not marked pending.
    return STATUS_UNSUCCESSFUL;
}

TEST_F(Stack, MoreProcessingRequiredHandsTheRequestBackToItsDriver) {
    filter->MajorFunction[IRP_MJ_PNP] = KeepDispatch;
    // Succeed completes within IoCallDriver and skips the wait, while Pend goes through it. In
    // both cases the sender must see the filter's status and its 7, not the bus's answer.
    for (RootBus::Answer a : {RootBus::Answer::Succeed, RootBus::Answer::Pend}) {
        root.answerPnp(IRP_MN_START_DEVICE, a);
        KernelResult r = sendPnp(pdo, IRP_MN_START_DEVICE);
        EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(r.information, 7u);
    }
}

TEST(RemoveLock, ReleaseAndWaitWaitsForEveryHolder) {
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x54524F50, 1, 5);
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);  // another thread's request
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);  // the remove request's
    EXPECT_EQ(removeLockHolders(&lock), 2);

    std::atomic<bool> returned{false};
    // Gives up one of the two holds and blocks until the other is released.
    std::thread remover([&] {
        IoReleaseRemoveLockAndWait(&lock, nullptr);
        returned = true;
    });
    // Acquiring fails once the remover has begun its wait, so the loop ends at a known point
    // without a timed sleep. A successful acquire is given back at once, or the remover would wait
    // for it too; a failed one needs no release.
    while (IoAcquireRemoveLock(&lock, nullptr) == STATUS_SUCCESS) {
        IoReleaseRemoveLock(&lock, nullptr);
        std::this_thread::yield();
    }
    // The first hold is still out, so the remover cannot have returned yet.
    EXPECT_FALSE(returned);
    IoReleaseRemoveLock(&lock, nullptr);
    remover.join();
    EXPECT_TRUE(returned);
    // The lock stays closed after the wait has ended.
    EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
}

TEST(Ports, ReachTheMachinesPortBus) {
    // The port calls below act on this machine's hardware, so it has to exist first.
    TempMachine pc;
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x1F7)), 0x50);
    EXPECT_EQ(READ_PORT_USHORT(reinterpret_cast<PUSHORT>(0x2F0)), 0xFFFF);  // nothing there
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x1F3), 0x12);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x1F5), 0x56);
    // A double word is two words on the bus: LBA low and mid as the low
    // bytes of 0x1F3 and 0x1F5 read through a split word at 0x1F3.
    EXPECT_EQ(pc.machine().hardware().inByte(0x1F3), 0x12);
    ULONG both = READ_PORT_ULONG(reinterpret_cast<PULONG>(0x1F3));
    EXPECT_EQ(both & 0xFF, 0x12u);
    // The second word starts two ports up, so 0x56 lands in bits 16 to 23. The other two bytes are
    // masked out because the test did not set them.
    EXPECT_EQ((both >> 16) & 0xFF, 0x56u);
}

TEST(Names, LinksResolveWithoutCaseAndUnderEveryPrefix) {
    auto driver = createDriverObject("Names");
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\Sample0");
    RtlInitUnicodeString(&link, u"\\DosDevices\\Sample");
    DEVICE_OBJECT* device = nullptr;
    ASSERT_EQ(IoCreateDeviceSecure(driver.get(), 0, &name, 0x22, 0, 0, "D:P(A;;GA;;;SY)(A;;GA;;;BU)", &device),
              STATUS_SUCCESS);
    DEVICE_OBJECT* again = nullptr;
    // The name is taken until the first device is deleted, and a link's name is guarded in the
    // same way below.
    EXPECT_EQ(IoCreateDevice(driver.get(), 0, &name, 0x22, 0, 0, &again), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_OBJECT_NAME_COLLISION);
    // The three prefixes lead to the same link, and case does not matter.
    for (const char* spelled : {"\\DosDevices\\Sample", "\\??\\SAMPLE", "\\\\.\\sample"})
        EXPECT_EQ(resolveSymbolicLink(spelled), device) << spelled;
    EXPECT_EQ(resolveSymbolicLink("\\\\.\\Sample1"), nullptr);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_OBJECT_NAME_NOT_FOUND);
    IoDeleteDevice(device);
    EXPECT_EQ(findDevice("\\device\\sample0"), nullptr);
    // Deleting the device also takes it off its driver's list.
    EXPECT_EQ(driver->DeviceObject, nullptr);
}

TEST(Names, OpenChecksTheDevicesAccessList) {
    auto driver = createDriverObject("Open");
    // Requests of all kinds succeed here, so the outcome of an open depends on the access check
    // alone.
    for (auto& f : driver->MajorFunction)
        f = [](DEVICE_OBJECT*, IRP* irp) {
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        };
    struct Case {
        const char* sddl;
        bool user, admin;
    };
    // A null list lets both callers in. In the SDDL strings SY is the system, BA the
    // administrators and WD everyone, so a list naming just SY refuses even the administrator.
    for (Case c : {Case{nullptr, true, true}, Case{"D:P(A;;GA;;;SY)(A;;GA;;;BA)", false, true},
                   Case{"D:P(A;;GA;;;WD)", true, true}, Case{"D:P(A;;GA;;;SY)", false, false}}) {
        SCOPED_TRACE(c.sddl ? c.sddl : "none");
        UNICODE_STRING name, link;
        RtlInitUnicodeString(&name, u"\\Device\\Open0");
        RtlInitUnicodeString(&link, u"\\DosDevices\\Open");
        DEVICE_OBJECT* device = nullptr;
        ASSERT_EQ(IoCreateDeviceSecure(driver.get(), 0, &name, 0x22, 0, 0, c.sddl, &device), STATUS_SUCCESS);
        IoCreateSymbolicLink(&link, &name);
        DEVICE_OBJECT* opened = nullptr;
        EXPECT_EQ(openDevice("\\\\.\\Open", Caller{false}, &opened).status,
                  c.user ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);
        EXPECT_EQ(openDevice("\\\\.\\Open", Caller{true}, &opened).status,
                  c.admin ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);
        // The next case uses the same names, so both must go first or its creation would collide.
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(device);
    }
    DEVICE_OBJECT* opened = nullptr;
    // With the link gone the answer is "not found" and not "denied": the name is looked up before
    // access matters.
    EXPECT_EQ(openDevice("\\\\.\\Open", Caller{true}, &opened).status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(Status, FailuresBecomeTheWin32ErrorsWindowsGives) {
    // Several statuses may share one error, as the two that give 5 do, so the translation cannot
    // be reversed. The last row is a status without a translation of its own, which gives 317.
    const std::pair<NTSTATUS, std::uint32_t> cases[] = {
        {STATUS_SUCCESS, 0},         {STATUS_INVALID_PARAMETER, 87},    {STATUS_DEVICE_NOT_READY, 21},
        {STATUS_NOT_IMPLEMENTED, 1}, {STATUS_ACCESS_DENIED, 5},         {STATUS_DELETE_PENDING, 5},
        {STATUS_UNSUCCESSFUL, 31},   {STATUS_OBJECT_NAME_NOT_FOUND, 2}, {STATUS_INSUFFICIENT_RESOURCES, 1450},
        {ntStatus(0xC0001234), 317},
    };
    for (auto [status, error] : cases) EXPECT_EQ(RtlNtStatusToDosError(status), error) << std::hex << status;
}

}  // namespace

namespace {

// Turns the boot flag into a status, since the entry's status is what loadDriver hands back to the
// test.
win::NTSTATUS recordBootLoad(win::DRIVER_OBJECT*, win::UNICODE_STRING*) {
    return win::loadingAtBoot() ? win::STATUS_SUCCESS : win::STATUS_UNSUCCESSFUL;
}

TEST(LoadDriver, TellsTheEntryWhetherItIsTheBootsFirstLoad) {
    auto driver = win::createDriverObject("BootProbe");
    // Leaving out the last argument means a boot load.
    EXPECT_EQ(win::loadDriver(*driver, recordBootLoad), win::STATUS_SUCCESS);
    EXPECT_EQ(win::loadDriver(*driver, recordBootLoad, false), win::STATUS_UNSUCCESSFUL);
    // The flag holds just while an entry runs and is down again afterwards.
    EXPECT_FALSE(win::loadingAtBoot());
}

}  // namespace

namespace {

TEST(RootDevice, ResourcesKeptInTheRegistryReadBackAsInstalled) {
    TempMachine pc("2000");
    EXPECT_FALSE(rootDeviceResources("Probe"));  // not installed
    CmResources installed = CmResources::port(0x170, 8);
    installed.addMemory(0xD0000, 0x1000).addInterrupt(15, 0x3F);
    ASSERT_TRUE(installRootDevice(pc.machine(), {"Probe", "Prober", "A probe", installed}));
    EXPECT_EQ(rootDeviceInstance("Probe"), "ROOT\\PROBE\\0000");

    // Read back in lower case although installed as "Probe": registry key names ignore case.
    auto read = rootDeviceResources("probe");
    ASSERT_TRUE(read);
    // Only the raw list was stored, so both lists read back are compared with it.
    for (const CM_RESOURCE_LIST* list : {&read->raw, &read->translated}) {
        const CM_PARTIAL_RESOURCE_LIST& got = list->List[0].PartialResourceList;
        const CM_PARTIAL_RESOURCE_LIST& want = installed.raw.List[0].PartialResourceList;
        ASSERT_EQ(list->Count, 1u);
        ASSERT_EQ(got.Count, 3u);
        for (ULONG i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got.PartialDescriptors[i].Type, want.PartialDescriptors[i].Type);
            EXPECT_EQ(got.PartialDescriptors[i].Flags, want.PartialDescriptors[i].Flags);
        }
        EXPECT_EQ(got.PartialDescriptors[0].u.Port.Start.QuadPart, 0x170);
        EXPECT_EQ(got.PartialDescriptors[0].u.Port.Length, 8u);
        EXPECT_EQ(got.PartialDescriptors[1].u.Memory.Start.QuadPart, 0xD0000);
        EXPECT_EQ(got.PartialDescriptors[1].u.Memory.Length, 0x1000u);
        // Level and vector differ, so swapping the two fields when packing or unpacking would show
        // here.
        EXPECT_EQ(got.PartialDescriptors[2].u.Interrupt.Level, 15u);
        EXPECT_EQ(got.PartialDescriptors[2].u.Interrupt.Vector, 0x3Fu);
    }
}

}  // namespace
