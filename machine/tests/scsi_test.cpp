// Each disk's SCSI target: the standard commands, the bridges' vendor forms
// with golden bytes, refusals with their sense, and the device faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "machine/machine.h"
#include "machine/tests/hardware_helpers.h"
#include "testbed/setup.h"
#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

using testing::TempMachine;
using Bytes = std::vector<std::uint8_t>;

// The buffer starts as 0xEE, so a byte the target claims to have transferred but did not write
// shows up against the zeros of the golden answer.
Bytes inquiry(Hardware& hw, const char* disk) {
    Bytes q(96, 0xEE);
    const auto r = hw.scsi(disk, testing::inquiryCdb(), true, q);
    EXPECT_TRUE(r.reached);
    EXPECT_EQ(r.status, kScsiGood);
    EXPECT_EQ(r.transferred, 96u);
    return q;
}

// Byte 4 is the additional length, counted from byte 5: 96 - 5 = 91. Byte 1 carries the removable
// bit 0x80, and the button state is expected twice, at 40 and 41. The texts are copied as given,
// without padding, so callers must pass them filled with blanks to 8, 16 and 4 characters.
Bytes goldenInquiry(std::uint8_t removable, const std::string& vendor, const std::string& product,
                    const std::string& revision, std::uint8_t button) {
    Bytes q(96);
    q[1] = removable;
    q[2] = 0x02;
    q[3] = 0x02;
    q[4] = 91;
    auto put = [&](std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), q.begin() + long(at)); };
    put(8, vendor);
    put(16, product);
    put(32, revision);
    q[40] = q[41] = button;
    return q;
}

TEST(ScsiTarget, InquiryAsEachTargetReportsIt) {
    TempMachine xp;
    Hardware& hw = xp.machine().hardware();
    // USB bridge: vendor = model 0-7, product = model 8-23, revision = firmware 0-3.
    EXPECT_EQ(inquiry(hw, "backup"), goldenInquiry(0x80, "ST320082", "2A              ", "3.AA", 0));
    // The NT port driver translates the same way; an internal disk is not removable.
    EXPECT_EQ(inquiry(hw, "system"), goldenInquiry(0x00, "ST380011", "A               ", "3.06", 0));
    TempMachine m2("m2");
    // The 1394 bridge has its own.
    EXPECT_EQ(inquiry(m2.machine().hardware(), "backup"),
              goldenInquiry(0x80, "OXFORD  ", "IEEE 1394 Disk  ", "YAR4", 0));
    // A shorter allocation gets what it asked for.
    Bytes small(36);
    // Byte 4 is the allocation length. With 36 the answer ends after the revision field, so the
    // button bytes are not part of it.
    const std::array<std::uint8_t, 6> cdb{0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(hw.scsi("backup", cdb, true, small).transferred, 36u);
    EXPECT_EQ(std::string(small.begin() + 8, small.begin() + 16), "ST320082");
}

TEST(ScsiTarget, ReadCapacityReadAndWrite) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Bytes capacity(8);
    // Only the opcode is given; the other nine bytes are zero, as READ CAPACITY(10) requires here.
    const std::array<std::uint8_t, 10> readCapacity{0x25};
    ASSERT_EQ(hw.scsi("backup", readCapacity, true, capacity).status, kScsiGood);
    EXPECT_EQ(capacity, (Bytes{0x17, 0x49, 0xF1, 0xAF, 0x00, 0x00, 0x02, 0x00}));  // last LBA 390721967, 512

    Bytes out(1024);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(i * 13);
    // Two sectors from 390721966 end exactly on the last LBA, 390721967, which tests the end of
    // the disk from the allowed side. The refusal test starts one sector later with the same
    // count.
    auto w = hw.scsi("backup", testing::rw10(0x2A, 390721966, 2), false, out);
    ASSERT_EQ(w.status, kScsiGood);
    EXPECT_EQ(w.transferred, 1024u);
    Bytes in(1024);
    ASSERT_EQ(hw.scsi("backup", testing::rw10(0x28, 390721966, 2), true, in).status, kScsiGood);
    EXPECT_EQ(in, out);

    // The master boot record of a new disk: signature at 440, E: as the first entry.
    Bytes mbr(512);
    ASSERT_EQ(hw.scsi("backup", testing::rw10(0x28, 0, 1), true, mbr).status, kScsiGood);
    EXPECT_EQ(Bytes(mbr.begin() + 440, mbr.begin() + 444), (Bytes{0x41, 0x9A, 0x2E, 0x5C}));
    // Reading the entry: not active, type 0x0C (FAT32 with LBA), first sector 0x3F = 63, and
    // 0x0A000000 = 167772160 sectors, which is 80 GiB. FE FF FF is the usual end address for a
    // partition beyond the reach of cylinder, head and sector numbers.
    EXPECT_EQ(Bytes(mbr.begin() + 446, mbr.begin() + 462),
              (Bytes{0x00, 0x01, 0x01, 0x00, 0x0C, 0xFE, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A}));
    // 446 + 16 = 462 is where the second entry starts.
    EXPECT_EQ(mbr[462], 0);  // one partition
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    Bytes system(512);
    ASSERT_EQ(hw.scsi("system", testing::rw10(0x28, 0, 1), true, system).status, kScsiGood);
    EXPECT_EQ(system[446], 0x80);  // C: holds Windows: the active partition
    // The type byte is the fifth of the entry, 446 + 4; 0x07 stands for NTFS.
    EXPECT_EQ(system[450], 0x07);
}

// The sense code tells the reasons apart. 0x20 is an opcode this target does not have, which
// covers a vendor command sent to the wrong kind of bridge. 0x24 is a known opcode with a bad
// field, length or direction, and 0x21 an address past the end. An ATA command the drive rejects
// comes back as an aborted command with no further code, since the bridge itself accepted the CDB.
TEST(ScsiTarget, RefusalsEndInCheckConditionWithTheirSense) {
    struct Case {
        const char* what;
        const char* disk;
        Bytes cdb;
        bool dataIn;
        std::size_t length;
        std::uint8_t key, asc;
    } cases[] = {
        {"unknown command", "backup", {0x1B, 0, 0, 0, 1, 0}, true, 0, kSenseIllegalRequest, 0x20},
        {"READ(6)", "backup", {0x08, 0, 0, 0, 1, 0}, true, 512, kSenseIllegalRequest, 0x20},
        {"USB vendor CDB on the port driver",
         "system",
         {0x24, 0x24, 0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0, 0},
         true,
         512,
         kSenseIllegalRequest,
         0x20},
        {"1394 vendor CDB on the port driver",
         "system",
         {0x3C, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         true,
         518,
         kSenseIllegalRequest,
         0x20},
        {"1394 vendor CDB on a USB bridge",
         "backup",
         {0x3C, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         true,
         518,
         kSenseIllegalRequest,
         0x20},
        {"USB vendor CDB with a wrong byte",
         "backup",
         {0x24, 0x24, 0x00, 0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0, 0},
         true,
         512,
         kSenseIllegalRequest,
         0x24},
        {"USB identify of 518 bytes",
         "backup",
         {0x24, 0x24, 0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0, 0},
         true,
         518,
         kSenseIllegalRequest,
         0x24},
        {"USB identify as data-out",
         "backup",
         {0x24, 0x24, 0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0, 0},
         false,
         512,
         kSenseIllegalRequest,
         0x24},
        {"an ATA command the drive does not know",
         "backup",
         {0x24, 0x24, 0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x25, 0, 0, 0},
         true,
         512,
         kSenseAbortedCommand,
         0x00},
        {"button command on a disk without one",
         "system",
         {0x81, 0, 0, 0xFF, 0, 0},
         true,
         0,
         kSenseIllegalRequest,
         0x20},
        {"read past the end",
         "backup",
         {0x28, 0, 0x17, 0x49, 0xF1, 0xAF, 0, 0, 2, 0},
         true,
         1024,
         kSenseIllegalRequest,
         0x21},
        {"read into too small a buffer",
         "backup",
         {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0},
         true,
         512,
         kSenseIllegalRequest,
         0x24},
        {"read as data-out", "backup", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, 512, kSenseIllegalRequest, 0x24},
        {"vital product data", "backup", {0x12, 0x01, 0x80, 0, 0x60, 0}, true, 96, kSenseIllegalRequest, 0x24},
    };
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    // The rows share one machine, so a refused command must not upset the ones after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data(c.length);
        const auto r = hw.scsi(c.disk, c.cdb, c.dataIn, data);
        EXPECT_TRUE(r.reached);
        EXPECT_EQ(r.status, kScsiCheckCondition);
        // 0x70 marks fixed-format sense for the current command. Byte 7 counts the bytes after it:
        // 8 + 10 gives the usual 18.
        EXPECT_EQ(r.sense[0], 0x70);
        EXPECT_EQ(r.sense[7], 10);
        EXPECT_EQ(r.senseKey(), c.key);
        EXPECT_EQ(r.asc(), c.asc);
    }
    Bytes none;
    // An unknown disk is no target at all, so there is no status or sense, only "not reached".
    EXPECT_FALSE(hw.scsi("nosuch", testing::inquiryCdb(), true, none).reached);
}

TEST(ScsiTarget, TheUsbBridgeCarriesIdentify) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Bytes id(512);
    const auto r = hw.scsi("backup", testing::usbAtaCdb(0xEC), true, id);
    ASSERT_EQ(r.status, kScsiGood);
    EXPECT_EQ(r.transferred, 512u);
    // IDENTIFY data comes as 256 little-endian words, so word i lies at bytes 2i and 2i + 1.
    auto word = [&](int i) { return std::uint16_t(id[2 * i] | id[2 * i + 1] << 8); };
    EXPECT_EQ(word(1), 16383);
    EXPECT_EQ(word(56), 63);
    // ATA strings hold the first character of each pair in the high byte, so in byte order the
    // pairs look swapped: "ST" becomes "TS". The model starts at word 27, byte 54, and the
    // firmware at word 23, byte 46.
    EXPECT_EQ(std::string(id.begin() + 54, id.begin() + 64), "TS230028A2");  // "ST3200822A", swapped
    EXPECT_EQ(std::string(id.begin() + 46, id.begin() + 50), ".3AA");        // "3.AA"
    // The disk has 390721968 sectors, more than the 268435455 that words 60 and 61 may report.
    EXPECT_EQ(word(60) | std::uint32_t(word(61)) << 16, 0x0FFFFFFFu);        // 28-bit addressing caps it
    // Security is supported (bit 0) but not enabled (bit 1).
    EXPECT_EQ(word(128), 0x0001);
}

// The ATA command travels in the six bytes at the start of the data buffer, not in the CDB. The
// buffer is therefore input and output at once: the caller fills in the header even for a data-in
// command, and the answer comes back behind it with the header unchanged.
TEST(ScsiTarget, The1394BridgeReadsItsHeaderAlsoForDataIn) {
    TempMachine pc("m2");
    Hardware& hw = pc.machine().hardware();
    auto data = testing::firewireData(0xEC);
    const auto r = hw.scsi("backup", testing::firewireAtaCdb(), true, data);
    ASSERT_EQ(r.status, kScsiGood);
    EXPECT_EQ(r.transferred, 518u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), (Bytes{0x06, 0xA0, 0x00, 0x07, 0xEC, 0x01}));
    EXPECT_EQ(data[6 + 112], 63);                                                      // word 56
    EXPECT_EQ(std::string(data.begin() + 6 + 54, data.begin() + 6 + 62), "aMtxro6 ");  // "Maxtor 6"

    // One header byte at a time is spoiled by flipping bit 0x40. Byte 4 is left out because it
    // holds the ATA command.
    for (const std::size_t bad : {0u, 1u, 3u, 5u}) {
        auto wrong = testing::firewireData(0xEC);
        wrong[bad] ^= 0x40;
        const auto refused = hw.scsi("backup", testing::firewireAtaCdb(), true, wrong);
        EXPECT_EQ(refused.senseKey(), kSenseIllegalRequest) << "header byte " << bad;
        // 0x26 is an invalid field in the parameter list: the CDB was fine, the data was not.
        EXPECT_EQ(refused.asc(), 0x26);
        EXPECT_EQ(wrong[6 + 112], 0);  // nothing came back
    }
    Bytes wrongLength(512);
    // This buffer is all zeros, so its header is wrong too. Getting 0x24 and not 0x26 shows that
    // the length is checked before the header is read.
    EXPECT_EQ(hw.scsi("backup", testing::firewireAtaCdb(), true, wrongLength).asc(), 0x24);
}

TEST(ScsiTarget, DeviceFaultsOnTheScsiPath) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    FaultPlan& plan = pc.machine().faults();
    // Adds a fault on "backup" and returns its id. A fault has to be removed before the next one
    // is tried, or the two would mix in the same commands.
    auto add = [&](FaultKind kind, std::uint64_t offset = 0) {
        Fault f;
        f.kind = kind;
        f.path = "backup";
        f.offset = offset;
        return plan.add(f);
    };

    const auto check = add(FaultKind::IdentifyCheck);
    Bytes id(512);
    auto r = hw.scsi("backup", testing::usbAtaCdb(0xEC), true, id);
    EXPECT_EQ(r.status, kScsiCheckCondition);
    EXPECT_EQ(r.senseKey(), kSenseAbortedCommand);
    // The buffer began as zeros, and word 56 would hold 63 if the data had come through.
    EXPECT_EQ(id[112], 0);
    EXPECT_EQ(inquiry(hw, "backup")[8], 'S');  // INQUIRY still answers
    plan.remove(check);

    // Unlike the check condition above, this fault makes the command fail before it gets to the
    // disk, as if the disk were detached.
    const auto reject = add(FaultKind::TransportReject);
    EXPECT_FALSE(hw.scsi("backup", testing::inquiryCdb(), true, id).reached);
    plan.remove(reject);

    // For this kind `offset` is a sector number, not a byte offset.
    add(FaultKind::MediumError, 1001);
    Bytes three(1536, 0xEE);
    Bytes before(1536);
    // The first read meets the fault and its result is not looked at; the second shows that the
    // bad sector stays bad and is not used up by one failure.
    hw.scsi("backup", testing::rw10(0x28, 1000, 3), true, before);  // fails at 1001
    r = hw.scsi("backup", testing::rw10(0x28, 1000, 3), true, three);
    EXPECT_EQ(r.senseKey(), kSenseMediumError);
    EXPECT_EQ(r.asc(), 0x11);
    EXPECT_EQ(r.transferred, 512u);  // sector 1000 came, 1001 did not
    // Sector 1001 belongs at byte 512 of the buffer; the filler is still there, so nothing was
    // copied for the sector that failed.
    EXPECT_EQ(three[512], 0xEE);
    // Reading the bad sector gives 0x11, an unrecovered read error, while writing it gives 0x0C, a
    // write error. The sector after it works, so the damage is limited to the one named.
    EXPECT_EQ(hw.scsi("backup", testing::rw10(0x2A, 1001, 1), false, three).asc(), 0x0C);
    EXPECT_EQ(hw.scsi("backup", testing::rw10(0x28, 1002, 1), true, three).status, kScsiGood);
}

// Each opcode here is known to the target, so the refusals must blame the CDB (0x24) and not the
// opcode (0x20). In the READ(10) row that passes, 0x18 is DPO and FUA together, 0x10 and 0x08. The
// button command wants 0xFF in exactly one place, byte 3 or byte 5; neither or both is refused.
TEST(ScsiTarget, ACdbOfAnotherLengthOrWithJunkInAReservedByteIsAnIllegalRequest) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    struct Case {
        const char* what;
        Bytes cdb;
        bool dataIn;
        std::size_t length;
        bool good;
    };
    const Case cases[] = {
        {"INQUIRY", {0x12, 0, 0, 0, 0x60, 0}, true, 96, true},
        {"INQUIRY as 12 bytes", {0x12, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0}, true, 96, false},
        {"INQUIRY as 16 bytes", Bytes{0x12, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 96, false},
        {"INQUIRY with a reserved bit", {0x12, 0x02, 0, 0, 0x60, 0}, true, 96, false},
        {"INQUIRY with a control byte", {0x12, 0, 0, 0, 0x60, 0x80}, true, 96, false},
        {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8, true},
        {"READ CAPACITY with junk", {0x25, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, true, 8, false},
        {"READ(10)", {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, true, 512, true},
        {"READ(10) with DPO and FUA", {0x28, 0x18, 0, 0, 0, 7, 0, 0, 1, 0}, true, 512, true},
        {"READ(10) as 16 bytes", {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, true, 512, false},
        {"READ(10) as 6 bytes", {0x28, 0, 0, 0, 0, 7}, true, 512, false},
        {"READ(10) with a reserved byte", {0x28, 0, 0, 0, 0, 7, 0x40, 0, 1, 0}, true, 512, false},
        {"WRITE(10) with a reserved bit", {0x2A, 0x01, 0, 0, 0, 7, 0, 0, 1, 0}, false, 512, false},
        {"WRITE(10) with a control byte", {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0x01}, false, 512, false},
        {"the button, pass-through layout", {0x82, 0, 0, 0xFF, 0, 0}, true, 0, true},
        {"the button, ASPI layout", {0x82, 0, 0, 0, 0, 0xFF}, true, 0, true},
        {"the button as one byte", {0x82}, true, 0, false},
        {"the button as 10 bytes", {0x82, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0}, true, 0, false},
        {"the button in another layout", {0x81, 0, 0, 0, 0, 0}, true, 0, false},
        {"the button with both bytes", {0x81, 0, 0, 0xFF, 0, 0xFF}, true, 0, false},
        {"the button with junk", {0x81, 0, 0x01, 0xFF, 0, 0}, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data(c.length);
        // A copy, taken anew for each row, because the accepted button commands among the rows may
        // move these counters.
        const auto button = hw.disk("backup")->button;
        const ScsiOutcome r = hw.scsi("backup", c.cdb, c.dataIn, data);
        EXPECT_TRUE(r.reached);
        if (c.good) {
            EXPECT_EQ(r.status, kScsiGood);
            continue;
        }
        EXPECT_EQ(r.status, kScsiCheckCondition);
        EXPECT_EQ(r.senseKey(), kSenseIllegalRequest);
        EXPECT_EQ(r.asc(), 0x24) << "invalid field in CDB";
        EXPECT_EQ(r.transferred, 0u);
        // A refused button command must have no effect: neither counter may have moved, whichever
        // of the two it would have touched.
        EXPECT_EQ(hw.disk("backup")->button.taken + hw.disk("backup")->button.rearmed, button.taken + button.rearmed);
    }
}

// The same commands run twice, asleep and then awake. The first pass shows that each is refused,
// the second that nothing but the sleep was wrong with them.
TEST(ScsiTarget, ASleepingDriveAnswersEveryCommandNotReadyUntilWoken) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Fault f;
    f.kind = FaultKind::SleepingDrive;
    f.path = "backup";
    pc.machine().faults().add(f);
    // The root's time is set back an hour so that the write further down stands out as a later
    // change and wakes the drive.
    std::filesystem::last_write_time(pc.host("E:\\"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const Bytes block = testing::securityBlock(0, "pw");
    struct Case {
        const char* what;
        Bytes cdb;
        bool dataIn;
        std::size_t length;
    };
    const Case cases[] = {
        {"INQUIRY", {0x12, 0, 0, 0, 0x60, 0}, true, 96},
        {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8},
        {"READ(10)", {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, true, 512},
        {"WRITE(10)", {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0}, false, 512},
        {"the button", {0x81, 0, 0, 0xFF, 0, 0}, true, 0},
        {"IDENTIFY through the bridge", {0x24, 0x24, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0, 0}, true, 512},
        {"SET PASSWORD through the bridge", {0x24, 0x24, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0, 0, 0}, false, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both 512-byte data-out commands, WRITE(10) and SET PASSWORD, send the password block;
        // the other rows start from filler.
        Bytes data = c.length == 512 && !c.dataIn ? block : Bytes(c.length, 0xEE);
        const ScsiOutcome r = hw.scsi("backup", c.cdb, c.dataIn, data);
        EXPECT_EQ(r.status, kScsiCheckCondition);
        EXPECT_EQ(r.senseKey(), kSenseNotReady);
        EXPECT_EQ(r.transferred, 0u);
    }
    const DiskState d = *hw.disk("backup");
    // The refusals must come before any effect: a drive that stored the password and then answered
    // "not ready" would pass the loop but fail here.
    EXPECT_FALSE(d.security.enabled) << "the password command was not carried out";
    EXPECT_EQ(d.button.taken, 0u);
    std::ofstream(pc.host("E:\\QLTEST")) << "x";
    // Removing the file again leaves the volume as it was. The drive stays awake, since the wake
    // rests on the change made to the root and not on the file being there.
    std::filesystem::remove(pc.host("E:\\QLTEST"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = c.length == 512 && !c.dataIn ? block : Bytes(c.length, 0xEE);
        EXPECT_EQ(hw.scsi("backup", c.cdb, c.dataIn, data).status, kScsiGood);
    }
    // SET PASSWORD is the last row, so this is the state the second pass left: now the command was
    // carried out.
    EXPECT_TRUE(hw.disk("backup")->security.enabled);
}

TEST(ScsiTarget, ASleepingDriveWakesWhenAFileIsWrittenOnItsVolume) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Fault f;
    f.kind = FaultKind::SleepingDrive;
    f.path = "backup";
    pc.machine().faults().add(f);
    // Its root last changed long ago, as a drive's root usually has.
    std::filesystem::last_write_time(pc.host("E:\\"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    Bytes q(96), id(512);
    EXPECT_EQ(hw.scsi("backup", testing::inquiryCdb(), true, q).senseKey(), kSenseNotReady);
    EXPECT_EQ(hw.scsi("backup", testing::usbAtaCdb(0xEC), true, id).senseKey(), kSenseNotReady);
    // A file on another disk's volume does not wake it.
    std::ofstream(pc.host("C:\\QLTEST")) << "x";
    EXPECT_EQ(hw.scsi("backup", testing::inquiryCdb(), true, q).senseKey(), kSenseNotReady);
    std::ofstream(pc.host("E:\\QLTEST")) << "x";
    std::filesystem::remove(pc.host("E:\\QLTEST"));
    EXPECT_EQ(hw.scsi("backup", testing::inquiryCdb(), true, q).status, kScsiGood);
    EXPECT_EQ(hw.scsi("backup", testing::usbAtaCdb(0xEC), true, id).status, kScsiGood);
    // Counts the refused commands: INQUIRY, IDENTIFY, and the INQUIRY after the write to C:. The
    // two answers after the wake add nothing.
    EXPECT_EQ(pc.machine().faults().list().at(0).fired, 3u);
}

}  // namespace
}  // namespace machine
