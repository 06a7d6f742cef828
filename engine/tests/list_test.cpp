// The transfer list: its bytes, its flushes, and how the copy trusts it.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/tests/fixture.h"
#include "machine/faults.h"

namespace savelane::testing {
namespace {

// Golden lists are hex text, one record a line, with what it says after '#'.
std::string toGoldenHex(std::string_view bytes) {
    std::ostringstream out;
    ListReader reader(bytes);
    ListRecord r;
    std::size_t from = 0;
    while (!reader.atEnd() && reader.next(r)) {
        for (std::size_t i = from; i < reader.position(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", unsigned(static_cast<unsigned char>(bytes[i])));
            out << hex;
        }
        out << "# " << describeList(bytes.substr(from, reader.position() - from));
        from = reader.position();
    }
    return out.str();
}

std::string fromGoldenHex(const std::string& text) {
    std::string bytes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word) bytes += char(std::stoi(word, nullptr, 16));
    }
    return bytes;
}

std::string golden(const std::string& name, const std::string& bytes) {
    const std::string path = std::string(QUILLET_ENGINE_GOLDEN_DIR) + "/" + name;
    if (std::getenv("QUILLET_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << toGoldenHex(bytes);
    std::ifstream in(path, std::ios::binary);
    return fromGoldenHex(std::string(std::istreambuf_iterator<char>(in), {}));
}

class TransferList : public EngineTest {
protected:
    // Nested folders, a mask, a single file, read-only and hidden files, an
    // excluded folder, a folder with a dot, folders the user may not list,
    // and a synchronised item that comes first whatever its place.
    void makeTree() {
        file("C:\\Data\\a.txt", "0123456789", at(kMonday + 60));
        file("C:\\Data\\b.txt", "same", at(kMonday));
        file("F:\\Bk\\Data\\b.txt", "same", at(kMonday));
        file("C:\\Data\\Sub\\c.txt", "ccc");
        file("C:\\Data\\Sub\\Deeper\\d.txt", "dddd");
        file("C:\\Data\\ro.txt", "read-only and hidden", at(kMonday),
             win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
        folder("C:\\Data\\Empty");
        folder("C:\\Data\\Kept");
        folder("F:\\Bk\\Data\\Kept");
        file("C:\\Data\\.git\\config", "[core]");
        file("C:\\Data\\Temp\\x.tmp", "excluded");
        file("C:\\Data\\Locked\\l.txt", "locked");
        file("C:\\Data\\Sealed\\s.txt", "sealed");
        file("C:\\Docs\\letter.doc", "doc");
        file("C:\\Docs\\notes.txt", "not a doc");
        folder("C:\\Docs\\NoDocs");
        file("C:\\Notes\\n.txt", "single");
        file("C:\\Sync\\s1.txt", "sync");
        file("F:\\Sync\\Sync\\back.txt", "from the backup side");

        item("C:\\Data\\*.*", "F:\\Bk\\");
        item("C:\\Docs\\*.doc", "F:\\Bk\\");
        item("C:\\Notes\\n.txt", "F:\\Bk\\");
        item("C:\\Sync\\*.*", "F:\\Sync\\", ITEM_SYNCHRO | ITEM_MAPPED);
        exclude("C:\\Data\\Temp\\*");
    }
    // Listed only after ownership is taken (which the descriptor allows), and never.
    void lockFolders() {
        addFault(machine::FaultKind::DeniedUntilOwned, "C:\\Data\\Locked", 0, -1, win::READ_CONTROL);
        addFault(machine::FaultKind::DeniedUntilOwned, "C:\\Data\\Sealed");
    }
};

TEST_F(TransferList, AFixtureTreeGivesTheGoldenBytes) {
    makeTree();
    lockFolders();
    ASSERT_EQ(scan(), 0u);
    const std::string bytes = listBytes();
    const std::string expected = golden("fixture.lindir.hex", bytes);
    EXPECT_EQ(bytes, expected) << "got:\n" << describeList(bytes) << "expected:\n" << describeList(expected);
    // s1, back (synchronised both ways); a, ro, c, d, config, l; letter.doc; n.txt
    EXPECT_EQ(int(job.Stats.FilesToCopy), 10);
    EXPECT_EQ(double(job.Stats.BytesToCopy), 4 + 20 + 10 + 20 + 3 + 4 + 6 + 6 + 3 + 6);
}

TEST_F(TransferList, FlushingAfterEveryRecordGivesTheSameBytes) {
    makeTree();
    lockFolders();
    ASSERT_EQ(scan(), 0u);
    const std::string whole = listBytes();
    releaseHeldList();
    lockFolders();  // ownership taken resolved the first
    ASSERT_EQ(scan(1, 0, 64), 0u);
    EXPECT_EQ(listBytes(), whole) << describeList(listBytes());
}

TEST_F(TransferList, AnEmptyJobListsOnlyItsEnd) {
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(listBytes(), "e");
    EXPECT_EQ(write(), 0u);
    EXPECT_FALSE(exists(listPath()));
}

TEST_F(TransferList, NothingElseCanOpenChangeOrRemoveTheListBetweenScanAndCopy) {
    file("C:\\Data\\a.txt", "a");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(
        win::createFile(listPath(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING)
            .error(),
        win::ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(win::deleteFile(listPath()));
    EXPECT_FALSE(win::moveFile(listPath(), env.programFolder + "other.TMP"));
    EXPECT_EQ(write(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\a.txt"), "a");
    EXPECT_FALSE(exists(listPath()));
}

TEST_F(TransferList, ADamagedListCopiesNothingAndLosesNothing) {
    file("C:\\Data\\a.txt", "new a", at(kMonday + 60));
    file("F:\\Bk\\Data\\a.txt", "old a");
    file("C:\\Data\\Gone\\g.txt", "g");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    struct Case {
        const char* what;
        std::function<void(EngineTest&)> damage;
    } cases[] = {
        {"a byte changed behind the layer's back",
         [](EngineTest& t) {
             std::string bytes = t.hostRead(t.env.programFolder + "lindir.TMP");
             bytes[bytes.find("a.txt")] = 'b';
             t.hostWrite(t.env.programFolder + "lindir.TMP", bytes);
         }},
        {"cut short",
         [](EngineTest& t) {
             std::string bytes = t.hostRead(t.env.programFolder + "lindir.TMP");
             t.hostWrite(t.env.programFolder + "lindir.TMP", bytes.substr(0, bytes.size() - 3));
         }},
        {"made by no scan of this process",
         [](EngineTest& t) {
             releaseHeldList();
             (void)t;
         }},
        {"the job no longer fits it", [](EngineTest& t) { JobItemAt(&t.job, 0)->Flags = ITEM_SYNCHRO; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(scan(), 0u);
        c.damage(*this);
        EXPECT_EQ(write(), win::ERROR_INVALID_DATA);
        EXPECT_EQ(read("F:\\Bk\\Data\\a.txt"), "old a");
        EXPECT_FALSE(exists("F:\\Bk\\Data\\Gone"));
        EXPECT_FALSE(exists(listPath()));
        JobItemAt(&job, 0)->Flags = ITEM_PLAIN;
    }
}

TEST(ListReaderTest, EveryRecordIsCheckedAgainstTheDataItHas) {
    const std::string good = std::string("BE:\\Bk\\\0p\0C:\\Data\0", 18) + std::string("v\x20\x03\0", 4) +
                             std::string("\0\0\0\0\0\0\x24\x40", 8) +
                             "\x05"
                             "a.txt"
                             "e";
    {
        ListReader r(good);
        ListRecord rec;
        int n = 0;
        while (!r.atEnd() && r.next(rec)) ++n;
        EXPECT_EQ(n, 4);
        EXPECT_FALSE(r.damaged());
        EXPECT_EQ(rec.kind, ListRecord::Kind::End);
    }
    auto damaged = [](std::string bytes) {
        ListReader r(bytes);
        ListRecord rec;
        while (!r.atEnd() && r.next(rec)) {
        }
        return r.damaged();
    };
    std::string nameTooLong = good;
    nameTooLong[good.find("\x05")] = '\x30';
    std::string badCompare = good;
    badCompare[good.find('v') + 2] = '\x02';
    std::string slashInName = good;
    slashInName[good.find("a.txt") + 1] = '\\';
    std::string nanSize = good;
    std::memset(nanSize.data() + good.find('v') + 4, 0xFF, 8);
    std::string badStatus = good;
    badStatus[good.find('p') + 1] = '\x03';
    std::string relativeFolder = good;
    relativeFolder.replace(good.find("C:\\Data"), 7, "..\\Data");
    std::string unknownLetter = good;
    unknownLetter[0] = 'X';
    for (const std::string& bytes :
         {good.substr(0, good.size() - 1) + "ee", good.substr(0, 30), nameTooLong, badCompare, slashInName, nanSize,
          badStatus, relativeFolder, unknownLetter, std::string("BE:\\Bk\\", 7)})
        EXPECT_TRUE(damaged(bytes)) << describeList(bytes);
}

}  // namespace
}  // namespace savelane::testing
