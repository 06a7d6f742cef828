// The second-chance list: which failed files it takes, its records, and that
// every record it holds is one the boot-time copier can read.
#include "engine/tests/fixture.h"
#include "machine/faults.h"
#include "win/files/volumes.h"

namespace savelane::testing {
namespace {

constexpr char kList[] = "C:\\WINDOWS\\Quillet\\QLDR.LOG";

// The lines the boot-time copier takes from a list, as it reads it: the
// header up to the first backslash skipped; each record its letter, then up
// to 128 characters before the carriage return; a '$' (and what lies past
// the data) ends the list, a longer line the whole job.
std::vector<std::string> bootCopierLines(const std::string& list) {
    // Reading past the end gives '$', so every loop below stops at the end of the list without a
    // length check of its own.
    const auto at = [&](std::size_t i) { return i < list.size() ? list[i] : '$'; };
    std::size_t i = 0;
    while (at(i) != '\\' && at(i) != '$') ++i;
    if (at(i) == '$' || i == 0) return {};
    std::vector<std::string> lines;
    // A record starts with its drive letter, the character before the first backslash. That is why
    // the header may hold no backslash, and why a list with one at index 0 gives nothing.
    std::size_t record = i - 1;
    while (true) {
        std::string line(1, at(record));
        std::size_t j = record + 1;
        while (at(j) != '\r' && at(j) != '$') line += at(j++);
        // The letter is not counted: 128 characters may follow it. Returning here drops this line
        // and all after it, while a line cut by '$' is still taken, as the shortened path before
        // the '$'.
        if (line.size() - 1 > 128) return lines;
        lines.push_back(line);
        if (at(j) == '$') return lines;
        // Skips the carriage return and one more character without looking at it, so a lone
        // carriage return would swallow the next record's letter.
        record = j + 2;
        if (at(record) == '$') return lines;
    }
}

class SecondChance : public EngineTest {
public:
    // A file is offered only with residentTransfer on and a limit above 0, here 1 megabyte; tests
    // that need other values set them before offer().
    SecondChance() {
        env.residentTransfer = true;
        env.resFileTotal = 1;
    }
    void offer(const std::string& path, double failedBytes = 0) {
        job.Stats.FailedBytes = failedBytes;
        CEngineRun run(nullptr, nullptr, &job, env);
        AddToSecondChanceList(run, path);
    }
    std::string list() { return hostRead(kList); }
    std::string device(char letter) { return win::queryDosDevice(std::string(1, letter) + ":").valueOr("?"); }
};

TEST(BootCopierModel, ADollarOrALongLineEndsTheList) {
    EXPECT_EQ(bootCopierLines("header\r\nC\\D\\V1\\a\r\nC\\D\\V1\\b\r\n"),
              (std::vector<std::string>{"C\\D\\V1\\a", "C\\D\\V1\\b"}));
    EXPECT_EQ(bootCopierLines("C\\D\\V1\\$x\r\nC\\D\\V1\\b\r\n"), std::vector<std::string>{"C\\D\\V1\\"});
    EXPECT_EQ(bootCopierLines("C\\" + std::string(128, 'x') + "\r\nC\\D\\V1\\b\r\n"), std::vector<std::string>{});
    EXPECT_EQ(bootCopierLines("only a header\r\n"), std::vector<std::string>{});
}

TEST_F(SecondChance, NothingWithoutResidentTransferOrInTheBackground) {
    // The first pair has residentTransfer off, the second has it on but runs in the background;
    // either is enough to offer nothing.
    for (const auto& [resident, background] : {std::pair{false, false}, std::pair{true, true}}) {
        env.residentTransfer = resident;
        env.runBackground = background;
        offer("C:\\Data\\a.txt");
    }
    EXPECT_FALSE(exists("C:\\WINDOWS\\Quillet")) << "no list, no staging folder";
}

TEST_F(SecondChance, ARecordIsTheLetterTheDeviceAndThePathAfterTheHeader) {
    folder("C:\\WINDOWS\\Quillet");
    hostWrite(kList, "\t   Quillet Maxiro for Windows Version 5.5.0\r\n\t notice, Varnlee\r\n\r\n");
    offer("E:\\data\\a.txt");
    offer("C:\\top.dat");
    // The device takes the place of the colon: E:\data\a.txt becomes E, \Device\HarddiskVolume2,
    // \data\a.txt. The header stays as it was.
    EXPECT_EQ(list(),
              "\t   Quillet Maxiro for Windows Version 5.5.0\r\n\t notice, Varnlee\r\n\r\n"
              "E" +
                  device('E') + "\\data\\a.txt\r\nC" + device('C') + "\\top.dat\r\n");
    EXPECT_EQ(device('E'), "\\Device\\HarddiskVolume2");
    EXPECT_TRUE(exists("C:\\WINDOWS\\Quillet\\E\\data"));
    EXPECT_TRUE(exists("C:\\WINDOWS\\Quillet\\C"));
    EXPECT_EQ(bootCopierLines(list()).size(), 2u);
}

TEST_F(SecondChance, TheLimitIsMegabytesIn64Bits) {
    struct Case {
        std::uint32_t megabytes;
        double failed;  // FailedBytes, this file's included
        bool listed;
    } cases[] = {
        {1, 2'097'152, false},  // 2 MB of a 1 MB limit
        {1, 102'400, true},     // a first failure of 100 KB
        {1, 1'048'576, false},  // the limit itself is not below it
        {4096, 102'400, true},  // 4 GiB, not 0
        {4096, 4'294'967'297.0, false},
        {0, 1, false},
    };
    std::string expected;
    // The list is not cleared between cases, so expected grows with them and a case wrongly listed
    // shows as an extra line. 4096 megabytes are 4'294'967'296 bytes, which 32 bits would hold as
    // 0, so that even 100 KB would be refused.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        env.resFileTotal = cases[i].megabytes;
        const std::string path = "C:\\case" + std::to_string(i) + ".txt";
        offer(path, cases[i].failed);
        if (cases[i].listed) expected += "C" + device('C') + path.substr(2) + "\r\n";
    }
    EXPECT_EQ(list(), expected);
}

TEST_F(SecondChance, ARecordTheBootTimeCopierCannotReadIsSkippedAndLogged) {
    const std::string longest = "C:\\" + std::string(100, 'a') + ".txt";  // 23 + 105 = 128 characters
    const std::string tooLong = "C:\\" + std::string(101, 'a') + ".txt";
    // The two records that cannot be read are offered first: had either been written, the
    // boot-time copier would stop there and the good ones after it would be lost.
    offer("C:\\$NtUninstallKB1$\\x.dll");
    offer(tooLong);
    offer(longest);
    offer("C:\\ok.txt");
    EXPECT_EQ(bootCopierLines(list()),
              (std::vector<std::string>{"C" + device('C') + longest.substr(2), "C" + device('C') + "\\ok.txt"}))
        << "every record after a skipped one is still copied";
    EXPECT_EQ(log(),
              "        C:\\$NtUninstallKB1$\\x.dll  (not listed for a second chance: its path holds '$', which "
              "ends the list for the boot-time copier)\r\n"
              "        " +
                  tooLong +
                  "  (not listed for a second chance: its record is longer than the 128 characters the boot-time "
                  "copier reads)\r\n");
    EXPECT_FALSE(exists("C:\\WINDOWS\\Quillet\\C\\$NtUninstallKB1$")) << "nor staged";
}

TEST_F(SecondChance, EveryRecordStartsOnALineOfItsOwn) {
    // The join keeps the copier in step. After a list that ends in a carriage return only the line
    // feed is missing: adding both would give two carriage returns, and the copier, which skips
    // two characters from the first, would take the line feed for the next drive letter. A record
    // cut short in its path is closed with a line end and stays a line of its own.
    struct Case {
        const char* what;
        std::string before;  // the list as it was
        std::string join;    // what comes between it and the record
    } cases[] = {
        {"no list yet", "", ""},
        {"a header with its line end", "header\r\n", ""},
        {"a header without one", "header", "\r\n"},
        {"a record cut short after its carriage return", "header\r\nC\\Device\\HarddiskVolume1\\a.txt\r", "\n"},
        {"a record cut short in its path", "header\r\nC\\Device\\Hard", "\r\n"},
    };
    folder("C:\\WINDOWS\\Quillet");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before.empty()) std::filesystem::remove(host(kList));
        else hostWrite(kList, c.before);
        offer("C:\\ok.txt");
        const std::string record = "C" + device('C') + "\\ok.txt\r\n";
        EXPECT_EQ(list(), c.before + c.join + record);
        const std::vector<std::string> read = bootCopierLines(list());
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back(), record.substr(0, record.size() - 2)) << "the boot-time copier reads it whole";
    }
}

TEST_F(SecondChance, ARecordThatCannotBeWrittenIsLogged) {
    folder("C:\\WINDOWS\\Quillet");
    hostWrite(kList, "header\r\n");
    // Another opener with share mode 0 keeps the list from being opened for writing: error 32,
    // ERROR_SHARING_VIOLATION. The fault is taken away again so that the second offer can fail by
    // its staging folder alone.
    machine::Fault held;
    held.kind = machine::FaultKind::HeldOpen;
    held.path = kList;
    held.access = win::GENERIC_READ;
    held.shareMode = 0;
    const std::uint32_t id = pc.machine().faults().add(held);
    offer("C:\\Data\\held.txt");
    pc.machine().faults().remove(id);
    addFault(machine::FaultKind::MkdirFails, "C:\\WINDOWS\\Quillet\\F");
    offer("F:\\unstaged.txt");
    EXPECT_EQ(list(), "header\r\n");
    EXPECT_EQ(log(),
              "        C:\\Data\\held.txt  (not listed for a second chance: QLDR.LOG cannot be written, "
              "error 0032)\r\n"
              "        F:\\unstaged.txt  (not listed for a second chance: its staging folder cannot be made, "
              "error 0005)\r\n");
}

TEST_F(SecondChance, AFileThatFailsToCopyIsOffered) {
    file("C:\\Data\\held.dat", std::string(1000, 'h'));
    addFault(machine::FaultKind::ReadError, "C:\\Data\\held.dat", 10);
    item("C:\\Data\\*.*", "F:\\Bk\\");
    // The backup still returns 0; the failed file shows in ErrorCount and, as 1000 bytes stay
    // below the limit of 1 megabyte, in the list.
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(int(job.Stats.ErrorCount), 1);
    EXPECT_EQ(list(), "C" + device('C') + "\\Data\\held.dat\r\n");
    EXPECT_TRUE(exists("C:\\WINDOWS\\Quillet\\C\\Data"));
    EXPECT_EQ(std::uint32_t(job.Stats.Folders), 2u)
        << "F:\\Bk and its Data; the staging folders are none of the backup's";
}

}  // namespace
}  // namespace savelane::testing
