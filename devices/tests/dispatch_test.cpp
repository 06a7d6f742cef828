// The exports' dispatch with a scripted port path, transport and BIOS access:
// which path each attempt takes, with which index, and the virtual time
// between them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/options.h"
#include "devices/testing/io_seams.h"
#include "devices/unitor.h"
#include "driver/gpd_device.h"
#include "outside/orvinq/orvinq.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/clock.h"
#include "win/msg/loop.h"

namespace {

// Calls the exports with scripted paths behind them and checks which path each attempt took, in
// what order and at what time. A Scope swaps the three factories, so an export gets a
// ScriptedPort, ScriptedTransport or ScriptedInt13; each notes its call in the current Script and
// answers with that script's functions. A test picks the Windows family and the record's bits with
// use, scripts the answers, calls the export and compares the events. Time is the virtual clock,
// so waits are compared exactly. The last test uses no script and opens the real device names on
// emulated machines.
constexpr std::uint32_t kPort = DEVICE_DIRECT_PORT;
constexpr std::uint32_t kInternal = DEVICE_INTERNAL;
constexpr std::uint32_t kUsb = DEVICE_USB;
// Together with kPort this makes a PC card's record. Its plan keeps to the index given instead of
// walking five indexes, which is why tests that count calls or gaps use it.
constexpr std::uint32_t kPcmcia = 0x100000;

// What the scripted paths do, and what they were asked; one per test.
struct Script {
    // The time is the virtual tick count in milliseconds.
    struct Event {
        std::string what;
        std::uint64_t at;
    };
    std::vector<Event> events;

    // False makes the open fail after it has been noted, so a failed attempt still appears among
    // the events.
    bool portOpens = true;
    // Each returns the operation's result and may fill the buffer.
    std::function<int(_IDENTIFY*)> portIdentify = [](_IDENTIFY*) { return 0; };
    std::function<int()> portStatus = [] { return 0; };
    // The one operation that succeeds by default; tests of the port password commands then only
    // need to script the status.
    std::function<int()> portSecurityCommand = [] { return 1; };
    std::function<int()> portSectors = [] { return 0; };
    std::function<int(_IDENTIFY*)> transportIdentify = [](_IDENTIFY*) { return 0; };
    std::function<int()> transportCommand = [] { return 0; };
    std::function<int()> int13 = [] { return 0; };

    // Called before the scripted answer runs, so the time is that of the operation's start.
    void note(std::string what) { events.push_back({std::move(what), win::clock().tickCount64()}); }
    // The events whose text starts with one of the prefixes, texts only.
    std::vector<std::string> only(std::initializer_list<std::string_view> prefixes) const {
        // An event is added once for each prefix it matches, so prefixes given together must not
        // overlap. "open" and "port" are distinct: "open port 0" begins only with the first.
        std::vector<std::string> out;
        for (const Event& e : events)
            for (std::string_view p : prefixes)
                if (e.what.starts_with(p)) out.push_back(e.what);
        return out;
    }
    // Unlike only, this wants the exact text. Events at 0, 100 and 200 give {100, 100}; none or a
    // single one gives an empty list.
    std::vector<std::uint64_t> gapsBetween(std::string_view what) const {
        std::vector<std::uint64_t> at, gaps;
        for (const Event& e : events)
            if (e.what == what) at.push_back(e.at);
        for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
        return gaps;
    }
};
// The factories are plain function pointers and can carry no state, so the scripted objects reach
// their script through this global. It is set only while a Dispatch fixture lives; outside one,
// the scripted classes would dereference null.
Script* script = nullptr;

std::string sourceText(bool sourceDisk) { return sourceDisk ? " source" : ""; }

// The arguments are dropped and only the call is recorded. The three password commands share one
// scripted answer, and so do reading and writing.
class ScriptedPort : public CPortPath {
public:
    int Identify(_IDENTIFY* out) override {
        script->note("port Identify");
        return script->portIdentify(out);
    }
    int SecurityStatus() override {
        script->note("port SecurityStatus");
        return script->portStatus();
    }
    int SetPassword(const char*, unsigned short) override {
        script->note("port SetPassword");
        return script->portSecurityCommand();
    }
    int UnlockPassword(const char*, unsigned short) override {
        script->note("port UnlockPassword");
        return script->portSecurityCommand();
    }
    int DisablePassword(const char*, unsigned short) override {
        script->note("port DisablePassword");
        return script->portSecurityCommand();
    }
    int ReadSectors(unsigned long, unsigned char, unsigned char*) override {
        script->note("port ReadSectors");
        return script->portSectors();
    }
    int WriteSectors(unsigned long, unsigned char, const unsigned char*) override {
        script->note("port WriteSectors");
        return script->portSectors();
    }
};

std::unique_ptr<CPortPath> openScriptedPort(CYRTOptions*, bool sourceDisk, int index) {
    // Noted before the open can fail, with the index exactly as the dispatch passed it, -1
    // included.
    script->note("open port " + std::to_string(index) + sourceText(sourceDisk));
    if (!script->portOpens) return nullptr;
    return std::make_unique<ScriptedPort>();
}

// Identify has its own answer because it must fill a block; the other operations share
// transportCommand.
class ScriptedTransport : public CScsiTransport {
public:
    using CScsiTransport::CScsiTransport;
    int Identify(_IDENTIFY* out, bool sourceDisk) override {
        script->note("transport Identify" + sourceText(sourceDisk));
        return script->transportIdentify(out);
    }
    int Inquiry(_INQUIRYDATA*, unsigned long) override { return command("Inquiry"); }
    int ReadSectors(unsigned long, unsigned char, unsigned char*, unsigned long, bool sourceDisk) override {
        return command("ReadSectors" + sourceText(sourceDisk));
    }
    int WriteSectors(unsigned long, unsigned char, unsigned char*, unsigned long) override {
        return command("WriteSectors");
    }
    int OneButton(int on, unsigned long) override { return command("OneButton " + std::to_string(on)); }
    int SetPassword(char*, unsigned short) override { return command("SetPassword"); }
    int UnlockPassword(char*, unsigned short) override { return command("UnlockPassword"); }
    int DisablePassword(char*, unsigned short) override { return command("DisablePassword"); }

private:
    int command(const std::string& what) {
        script->note("transport " + what);
        return script->transportCommand();
    }
};

std::unique_ptr<CScsiTransport> makeScriptedTransport(CYRTOptions* options) {
    return std::make_unique<ScriptedTransport>(options);
}

// Overriding both virtual functions keeps the base's Transfer, which loads the 16-bit library,
// from being reached. The drive is noted in decimal: 0x80 reads as 128.
class ScriptedInt13 : public CInt13Access {
public:
    using CInt13Access::CInt13Access;
    int ReadSectors(unsigned char drive, unsigned long, unsigned char, unsigned char*) override {
        script->note("int13 read " + std::to_string(drive));
        return script->int13();
    }
    int WriteSectors(unsigned char drive, unsigned long, unsigned char, unsigned char*) override {
        script->note("int13 write " + std::to_string(drive));
        return script->int13();
    }
};

std::unique_ptr<CInt13Access> makeScriptedInt13(CYRTOptions* options) {
    return std::make_unique<ScriptedInt13>(options);
}

// An identify block with the words the dispatch reads.
int fillIdentify(_IDENTIFY* out, std::uint16_t word6, std::uint16_t word56, std::uint16_t word128 = 0) {
    // Only these three words are written; the rest of the block stays as the dispatch handed it
    // over. The result 1 lets a script return this call directly as a successful identify.
    out->Words[6] = word6;
    out->Words[56] = word56;
    out->Words[128] = word128;
    return 1;
}

struct Dispatch : ::testing::Test {
    Dispatch() {
        // Must be set before any export is called, since every scripted factory and object reads
        // it.
        script = &s;
        selected = NewDeviceRecord("\\\\?\\usbstor#disk");
        source = NewDeviceRecord("\\\\?\\ide#disk");
        options.SelectedDeviceRecord = selected;
        options.SourceDeviceRecord = source;
    }
    ~Dispatch() override {
        // The fixture owns both records. The options are destroyed after this body has run, so
        // they must no longer point at records freed here.
        options.SelectedDeviceRecord = nullptr;
        options.SourceDeviceRecord = nullptr;
        FreeDeviceRecord(selected);
        FreeDeviceRecord(source);
        script = nullptr;
    }
    // Sets the two things that choose a plan. The source record's bits are left alone.
    void use(int osType, std::uint32_t bits) {
        options.OSType = osType;
        selected->DeviceNumber = bits;
    }

    // Members are destroyed in reverse order, so the machine and the script outlive the scope that
    // puts the real factories back.
    machine::testing::TempMachine pc;
    Script s;
    CDeviceIoTesting::Scope scope{{&openScriptedPort, &makeScriptedTransport, &makeScriptedInt13}};
    CYRTOptions options;
    DeviceRecord* selected;
    DeviceRecord* source;
    // Room for two sectors, the largest count passed in these tests.
    unsigned char sectors[2 * 512] = {};
};

struct PlanCase {
    const char* name;
    bool read;  // READ_SECTOR, else ISSUE_INQUIRY
    int osType;
    std::uint32_t bits;
    bool sourceDisk;
    int index;  // ISSUE_INQUIRY's portIndex
    std::vector<std::string> attempts;
};

TEST_F(Dispatch, EveryFailedAttemptFollowsThePlanOfItsFamilyRecordAndIndex) {
    // Each row lists every attempt of a plan in which nothing succeeds, so both a missing and a
    // surplus attempt fail it. Starting from index -1, five attempts run -1, 0, 1, 2, 3; a read
    // has no index argument and runs 0 to 4.
    const std::vector<PlanCase> cases = {
        {"xp internal port disk, index -1: five attempts from -1",
         false,
         3,
         kPort | kInternal,
         false,
         -1,
         {"open port -1", "open port 0", "open port 1", "open port 2", "open port 3"}},
        {"xp internal port disk, index 2: that index only", false, 3, kPort | kInternal, false, 2, {"open port 2"}},
        {"9x internal port disk, index -1: the mark forbids the extra attempt",
         false,
         1,
         kPort | kInternal,
         false,
         -1,
         {"open port -1", "open port 0", "open port 1", "open port 2", "open port 3"}},
        {"9x PC card: one attempt, then one more with -1",
         false,
         1,
         kPort | kPcmcia,
         false,
         0,
         {"open port 0", "open port -1"}},
        {"xp USB drive: the transport once", false, 3, kUsb, false, -1, {"transport Identify"}},
        {"9x USB drive: the transport, then once more",
         false,
         1,
         kUsb,
         false,
         0,
         {"transport Identify", "transport Identify"}},
        {"xp system disk: the transport with -1 whatever the index",
         false,
         3,
         kUsb,
         true,
         2,
         {"transport Identify source"}},
        {"nt4 system disk: the caller's index over the ports", false, 2, kUsb, true, 2, {"open port 2 source"}},
        {"9x system disk: the caller's index, then the transport with -1",
         false,
         1,
         kUsb,
         true,
         2,
         {"open port 2 source", "transport Identify source"}},
        {"read, xp internal port disk: indexes 0 to 4",
         true,
         3,
         kPort | kInternal,
         false,
         0,
         {"open port 0", "open port 1", "open port 2", "open port 3", "open port 4"}},
        {"read, xp system disk: the port path with -1", true, 3, kUsb, true, 0, {"open port -1 source"}},
        {"read, 9x system disk: INT 13h first, then the ports; once more with -1",
         true,
         1,
         kUsb,
         true,
         0,
         {"int13 read 128", "open port 0 source", "int13 read 128", "open port -1 source"}},
        {"read, 9x PC card: index 0, then -1", true, 1, kPort | kPcmcia, false, 0, {"open port 0", "open port -1"}},
        {"read, xp USB drive: the transport once", true, 3, kUsb, false, 0, {"transport ReadSectors"}},
    };
    for (const PlanCase& c : cases) {
        // Assigning over s clears the events and restores the default answers while its address
        // stays the same, so the global pointer remains valid.
        s = Script{};
        // With the open failing, each port attempt leaves exactly one event; an opened path would
        // add its own identify or read calls. The transport and INT 13h fail by their defaults.
        s.portOpens = false;
        use(c.osType, c.bits);
        _IDENTIFY id{};
        const int result = c.read ? READ_SECTOR(&options, 0, 1, sectors, c.sourceDisk)
                                  : ISSUE_INQUIRY(&options, &id, c.sourceDisk, c.index);
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(s.only({"open", "transport", "int13"}), c.attempts) << c.name;
    }
}

TEST_F(Dispatch, TheFirstGoodAttemptEndsThePlan) {
    use(3, kPort | kInternal);
    // The counter lives in the stored function and runs on across attempts: calls 1 to 3 fall to
    // index -1, 4 to 6 to index 0, and 7 to index 1. Words 6 and 56 both hold 63, or the success
    // would not count. Indexes 2 and 3 must then never be opened.
    s.portIdentify = [n = 0](_IDENTIFY* out) mutable { return ++n >= 7 ? fillIdentify(out, 63, 63) : 0; };
    _IDENTIFY id{};
    EXPECT_EQ(ISSUE_INQUIRY(&options, &id, false, -1), 1);
    EXPECT_EQ(s.only({"open"}), (std::vector<std::string>{"open port -1", "open port 0", "open port 1"}))
        << "three identifies per attempt; the seventh is the third attempt's first";
}

TEST_F(Dispatch, IdentifiesOverThePortsAreThreeTriesOneHundredMillisecondsApart) {
    use(3, kPort | kPcmcia);
    _IDENTIFY id{};
    EXPECT_EQ(ISSUE_INQUIRY(&options, &id, false, 0), 0);
    // The default identify fails, so all three tries are made, at 0, 100 and 200 ms. The PC card's
    // single attempt keeps the gaps between attempts out of the list.
    EXPECT_EQ(s.gapsBetween("port Identify"), (std::vector<std::uint64_t>{100, 100}));
}

TEST_F(Dispatch, AnIdentifyCountsOnlyWithSixtyThreeInWord56AndOverThePortsInWord6) {
    struct Case {
        const char* name;
        std::uint32_t bits;
        std::uint16_t word6, word56;
        int expected;
    };
    const Case cases[] = {
        {"ports, both 63", kPort | kPcmcia, 63, 63, 1},
        {"ports, word 56 = 62", kPort | kPcmcia, 63, 62, 0},
        {"ports, word 6 = 62", kPort | kPcmcia, 62, 63, 0},
        {"transport, word 56 = 62", kUsb, 63, 62, 0},
        {"transport, word 6 is not its concern", kUsb, 16, 63, 1},
    };
    for (const Case& c : cases) {
        s = Script{};
        use(3, c.bits);
        // Both paths get the same answer, so the record's bits alone decide which is asked. It
        // reports success in every row, which leaves the words to decide the result.
        s.portIdentify = s.transportIdentify = [&](_IDENTIFY* out) { return fillIdentify(out, c.word6, c.word56); };
        _IDENTIFY id{};
        EXPECT_EQ(ISSUE_INQUIRY(&options, &id, false, 0), c.expected) << c.name;
    }
}

TEST_F(Dispatch, AnIdentifyNeverCountsWhatTheCallersBufferHeld) {
    use(1, kUsb);  // the Windows 9x transport's identify reports success without data
    s.transportIdentify = [](_IDENTIFY*) { return 1; };
    _IDENTIFY id;
    // 63 in every word would pass the check on word 56 if the export judged the caller's old
    // contents after an identify that wrote nothing.
    for (auto& w : id.Words) w = 63;
    EXPECT_EQ(ISSUE_INQUIRY(&options, &id, false, -1), 0);
    EXPECT_EQ(id.Words[56], 0) << "cleared before the identify";
}

TEST_F(Dispatch, TheSecurityStatusComesFromWord128) {
    // In the ATA standard, bit 1 of word 128 means security enabled, bit 2 locked and bit 4 the
    // password attempt limit reached. The highest of these decides: 0x16 has all three and gives
    // 4, 0x06 gives 3, 0x02 gives 2. Bit 0 alone (security supported) gives 1 like zero, and the
    // high byte plays no part, so 0xFF00 gives 1 too.
    const std::pair<std::uint16_t, int> cases[] = {{0x16, 4}, {0x06, 3}, {0x02, 2}, {0x00, 1}, {0x01, 1}, {0xFF00, 1}};
    use(3, kUsb);
    for (auto [word128, expected] : cases) {
        s.transportIdentify = [&](_IDENTIFY* out) { return fillIdentify(out, 63, 63, word128); };
        EXPECT_EQ(CHECK_PASSWORD(&options), expected) << "word 128 = " << word128;
    }
}

TEST_F(Dispatch, NoStatusWithoutIdentifyDataFromTheDrive) {
    use(3, kUsb);
    s.transportIdentify = [](_IDENTIFY*) { return 0; };
    EXPECT_EQ(CHECK_PASSWORD(&options), 0) << "identify failed";
    s.transportIdentify = [](_IDENTIFY* out) {
        // Word 56 makes this a good identify and word 128 would read as status 3, so the refusal
        // has to rest on the other words, here word 6 = 0 and word 1 = 9.
        fillIdentify(out, 0, 63, 0x06);
        out->Words[1] = 9;
        return 1;
    };
    EXPECT_EQ(CHECK_PASSWORD(&options), 0) << "a synthesized identify holds no security state";

    // A second scope inside the fixture's: it replaces only the transport factory, the null
    // members keep the scripted port and BIOS access, and its end brings the scripted transport
    // back.
    CDeviceIoTesting::Scope realTransports({.makeTransport = [](CYRTOptions* o) {
        return std::unique_ptr<CScsiTransport>(std::make_unique<CAspiTransport>(o));
    }});
    use(1, kUsb);
    // CAspiTransport inherits the base Identify, which returns 1 and writes nothing. The status
    // therefore has to come from the cleared block, whose word 56 is 0, and not from the return
    // value.
    EXPECT_EQ(CHECK_PASSWORD(&options), 0) << "the Windows 9x transport has no identify of its own";
}

TEST_F(Dispatch, PasswordCommandsOverThePortsWaitAndThenReadTheStatus) {
    use(3, kPort | kPcmcia);
    s.portStatus = [] { return 2; };
    EXPECT_EQ(SET_PASSWORD(&options, const_cast<char*>("pw"), 0), 2);
    EXPECT_EQ(s.only({"port"}), (std::vector<std::string>{"port SetPassword", "port SecurityStatus"}));
    // The last two events are the command and the status read, so this is the wait between them:
    // 1.5 seconds.
    EXPECT_EQ(s.events.back().at - s.events[s.events.size() - 2].at, 1500u);

    s = Script{};
    s.portStatus = [] { return 1; };
    EXPECT_EQ(REMOVE_PASSWORD(&options, const_cast<char*>("pw"), 0), 1);
    // Fatal, because the lines below index the events. Event 0 is the open, so 1 is the unlock, 2
    // the disable and 3 the status.
    ASSERT_EQ(s.only({"port"}),
              (std::vector<std::string>{"port UnlockPassword", "port DisablePassword", "port SecurityStatus"}));
    // The disable follows the unlock after 2 seconds, and the status follows the disable after
    // another 1.5.
    EXPECT_EQ(s.events[2].at - s.events[1].at, 2000u);
    EXPECT_EQ(s.events[3].at - s.events[2].at, 1500u);
}

TEST_F(Dispatch, ARefusedPasswordCommandOverThePortsStillReportsTheDrivesState) {
    use(3, kPort | kPcmcia);
    // The drive refuses the command itself; the result must then be the status read afterwards and
    // not this 0. The transport behaves otherwise: there a refusal ends the command with 0.
    s.portSecurityCommand = [] { return 0; };
    for (int state : {3, 4}) {
        s.portStatus = [&] { return state; };
        EXPECT_EQ(REMOVE_PASSWORD(&options, const_cast<char*>("wrong"), 0), state);
        EXPECT_EQ(SET_PASSWORD(&options, const_cast<char*>("pw"), 0), state);
    }
    // A refused unlock skips the disable but not the status read.
    EXPECT_TRUE(s.only({"port DisablePassword"}).empty()) << "no disable after a refused unlock";
    s.portStatus = [] { return 0; };
    EXPECT_EQ(REMOVE_PASSWORD(&options, const_cast<char*>("pw"), 0), 0) << "a drive that does not answer";
    s.portOpens = false;
    EXPECT_EQ(CHECK_PASSWORD(&options), 0);
}

TEST_F(Dispatch, ThePasswordCommandsStatusIsAskedAgainWhileTheDriveDoesNotAnswer) {
    use(3, kPort | kPcmcia);
    int asked = 0;
    // 0 stands for a drive that does not answer, as opposed to the states 1 to 4. Two such answers
    // are followed by the real state, 2.
    s.portStatus = [&] { return ++asked < 3 ? 0 : 2; };
    EXPECT_EQ(SET_PASSWORD(&options, const_cast<char*>("pw"), 0), 2) << "its third answer";
    // Repeated status reads are one second apart, counted after the first wait that follows the
    // command.
    EXPECT_EQ(s.gapsBetween("port SecurityStatus"), (std::vector<std::uint64_t>{1000, 1000}));
    asked = 0;
    // The comma operator counts the call and then returns 0.
    s.portStatus = [&] { return ++asked, 0; };
    EXPECT_EQ(REMOVE_PASSWORD(&options, const_cast<char*>("pw"), 0), 0) << "never answered";
    EXPECT_EQ(asked, 3) << "a bounded number of times";

    use(3, kUsb);
    s = Script{};
    s.transportCommand = [] { return 1; };
    int identifies = 0;
    // Over the transport the status comes from an identify, so the repeat shows there as a second
    // identify; the first fails and the second reports security enabled.
    s.transportIdentify = [&](_IDENTIFY* out) { return ++identifies < 2 ? 0 : fillIdentify(out, 63, 63, 0x02); };
    EXPECT_EQ(SET_PASSWORD(&options, const_cast<char*>("pw"), 0), 2);
    EXPECT_EQ(identifies, 2);
}

TEST_F(Dispatch, PasswordCommandsOverTheTransportStopAtTheFirstRefusal) {
    use(3, kUsb);
    // The identify would report 2, so the zeros below show that no status was asked after the
    // refusal. The commands refuse by default.
    s.transportIdentify = [](_IDENTIFY* out) { return fillIdentify(out, 63, 63, 0x02); };
    EXPECT_EQ(SET_PASSWORD(&options, const_cast<char*>("pw"), 1), 0);
    EXPECT_EQ(REMOVE_PASSWORD(&options, const_cast<char*>("pw"), 0), 0);
    // One command per call: no identify after the refused set, and neither disable nor identify
    // after the refused unlock.
    EXPECT_EQ(s.only({"transport"}), (std::vector<std::string>{"transport SetPassword", "transport UnlockPassword"}));

    s = Script{};
    s.transportCommand = [] { return 1; };
    s.transportIdentify = [](_IDENTIFY* out) { return fillIdentify(out, 63, 63, 0x02); };
    EXPECT_EQ(SET_PASSWORD(&options, const_cast<char*>("pw"), 1), 2);
    s.transportIdentify = [](_IDENTIFY* out) { return fillIdentify(out, 63, 63, 0x00); };
    EXPECT_EQ(REMOVE_PASSWORD(&options, const_cast<char*>("pw"), 0), 1);
    EXPECT_EQ(s.only({"transport"}),
              (std::vector<std::string>{"transport SetPassword", "transport Identify", "transport UnlockPassword",
                                        "transport DisablePassword", "transport Identify"}));
    // Every event carries the same virtual time, so neither the 2-second nor the 1.5-second wait
    // of the port path happens here.
    EXPECT_EQ(s.events.back().at, s.events.front().at) << "no waits on the transport";
}

TEST_F(Dispatch, TheSleepsTakeTheirWholeTimeAndLeavePostedMessagesToTheProgram) {
    use(3, kPort | kPcmcia);
    s.portStatus = [] { return 2; };
    int ticks = 0;
    // Due after 1000 ms, in the middle of the command's 1500 ms wait, so a wait that ended on
    // input or dispatched messages would be caught.
    auto timer = win::setTimer({}, 0, 1000, [&](win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { ++ticks; });
    ASSERT_TRUE(timer);
    // The status answers at once, so the command holds a single wait.
    EXPECT_EQ(SET_PASSWORD(&options, const_cast<char*>("pw"), 0), 2);
    EXPECT_EQ(s.events.back().at - s.events[s.events.size() - 2].at, 1500u) << "input waiting does not shorten it";
    EXPECT_EQ(ticks, 0) << "no handler of the program ran inside the command";
    win::MSG msg;
    // The message is still there to take, so the wait neither ran nor discarded it.
    EXPECT_TRUE(win::peekMessage(msg, {}, win::WM_TIMER, win::WM_TIMER, win::PM_REMOVE))
        << "the tick waits for the loop";
    (void)win::killTimer({}, *timer);
}

TEST_F(Dispatch, WriteSectorGivesNineThousandWithoutAPortPathAnd9007ForAFailedWrite) {
    struct Case {
        const char* name;
        std::uint32_t bits;
        bool portOpens;
        int writes;
        int expected;
    };
    // 9000 means that no port path could be opened, 9007 that the write itself failed. The
    // transport has no open step to fail, so its rows can only give 9007 or 1.
    const Case cases[] = {
        {"port device missing", kPort | kPcmcia, false, 1, 9000},
        {"port write fails", kPort | kPcmcia, true, 0, 9007},
        {"port write", kPort | kPcmcia, true, 1, 1},
        {"transport write fails", kUsb, true, 0, 9007},
        {"transport write", kUsb, true, 1, 1},
    };
    for (const Case& c : cases) {
        s = Script{};
        use(3, c.bits);
        s.portOpens = c.portOpens;
        // Both paths give the same answer, so the bits choose the path and this number the
        // outcome.
        s.portSectors = s.transportCommand = [&] { return c.writes; };
        EXPECT_EQ(WRITE_SECTOR(&options, 5, 2, sectors), c.expected) << c.name;
    }
}

TEST_F(Dispatch, BiosSectorAccessIsForWindows9xOnly) {
    use(3, kUsb);
    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, sectors, 0x81), 0);
    EXPECT_EQ(I13_WRITE_SECTOR(&options, 0, 1, sectors, 0x81), 0);
    // The family is checked before any BIOS access object is made, so not even an attempt is
    // noted.
    EXPECT_TRUE(s.events.empty()) << "nothing loaded on Windows XP";

    use(1, kUsb);
    s.int13 = [] { return 1; };
    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, sectors, 0x81), 1);
    EXPECT_EQ(I13_WRITE_SECTOR(&options, 0, 1, sectors, 0x82), 1);
    // The caller's drive number is passed on unchanged: 0x81 is noted as 129 and 0x82 as 130.
    EXPECT_EQ(s.only({"int13"}), (std::vector<std::string>{"int13 read 129", "int13 write 130"}));
}

TEST_F(Dispatch, TheButtonAndScsiInquiryGoThroughTheTransportWhateverTheBits) {
    // Bits that would send an identify or a read to the ports.
    use(3, kPort | kPcmcia);
    s.transportCommand = [] { return 1; };
    _INQUIRYDATA inquiry{};
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 1), 1);
    EXPECT_EQ(ISSUE_SCSI_INQUIRY(&options, &inquiry), 1);
    // "open" and "port" are among the prefixes so that any use of the ports would appear in the
    // list and fail the comparison.
    EXPECT_EQ(s.only({"open", "port", "transport"}),
              (std::vector<std::string>{"transport OneButton 1", "transport Inquiry"}));
}

TEST_F(Dispatch, WithoutTheRecordsItAddressesNothingIsTried) {
    use(3, kUsb);
    // Everything is scripted to succeed, so a failure below can only come from the absent record.
    s.transportCommand = [] { return 1; };
    s.transportIdentify = [](_IDENTIFY* out) { return fillIdentify(out, 63, 63); };
    s.portSectors = [] { return 1; };
    _IDENTIFY id{};
    // Only the options lose the record; the fixture keeps its own pointer and still frees it at
    // the end.
    options.SourceDeviceRecord = nullptr;
    EXPECT_EQ(ISSUE_INQUIRY(&options, &id, true, -1), 0);
    EXPECT_EQ(READ_SECTOR(&options, 0, 1, sectors, true), 0);
    EXPECT_EQ(ISSUE_INQUIRY(&options, &id, false, -1), 1) << "the selected record's own operations go on";
    // The successful identify above left an event, which would spoil the final check that nothing
    // was tried.
    s.events.clear();

    options.SelectedDeviceRecord = nullptr;
    _INQUIRYDATA inquiry{};
    char pw[] = "pw";
    EXPECT_EQ(SET_PASSWORD(&options, pw, 0), 0);
    EXPECT_EQ(REMOVE_PASSWORD(&options, pw, 0), 0);
    EXPECT_EQ(CHECK_PASSWORD(&options), 0);
    EXPECT_EQ(ISSUE_INQUIRY(&options, &id, false, -1), 0);
    EXPECT_EQ(ISSUE_SCSI_INQUIRY(&options, &inquiry), 0);
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 0), 0);
    EXPECT_EQ(READ_SECTOR(&options, 0, 1, sectors, false), 0);
    // A write reports 9007 where the other operations give 0, and the same holds for null options
    // below.
    EXPECT_EQ(WRITE_SECTOR(&options, 0, 1, sectors), 9007);
    EXPECT_EQ(READ_SECTOR(nullptr, 0, 1, sectors, false), 0);
    EXPECT_EQ(WRITE_SECTOR(nullptr, 0, 1, sectors), 9007);
    EXPECT_TRUE(s.events.empty());
}

TEST(DriverActive, TheFamilysPortDeviceOpensOnlyWhereTheMachineHasIt) {
    (void)registerGpdDevice();
    (void)outside::registerOrvinqDevice();
    struct Case {
        const char* templateName;
        bool removeDevice;
        int expected;
    };
    // The xp template stands for the families that use the port driver and 98se for Windows 9x.
    // Each is tried with its device and without it, so a 0 shows that the device was really looked
    // for.
    for (const Case& c : {Case{"xp", false, 1}, Case{"xp", true, 0}, Case{"98se", false, 1}, Case{"98se", true, 0}}) {
        machine::testing::TempMachine pc(c.templateName);
        if (c.removeDevice) {
            machine::Profile p = pc.machine().profile();
            // Both devices are taken away in either family, so neither can answer for the other.
            p.components.portDriver = false;
            p.components.orvinq = false;
            // The change takes effect only once saved; a failed save would leave the device in
            // place and make the expected 0 meaningless, hence a fatal check.
            ASSERT_TRUE(pc.machine().saveProfile(p));
        }
        EXPECT_EQ(IS_DRIVER_ACTIVE(), c.expected) << c.templateName << (c.removeDevice ? " without" : " with");
    }
}

}  // namespace
