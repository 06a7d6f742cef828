// Listings: masks, order, dots, what each entry says.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "testbed/testing/temp_machine.h"
#include "win/base/time.h"
#include "win/files/files.h"
#include "win/files/find_basic.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

using machine::testing::TempMachine;
using testing::listNames;
using testing::writeHostFile;
using Names = std::vector<std::string>;

// Lists folders by pattern and checks which names come back, in what order, with which data and
// which errors. Entries are mostly written straight to the host folder, so the listing has to work
// out Windows names and attributes for files it did not make. findFirst already stands on the
// first entry, which is why the loops read data before they call next. Names that can't be listed
// go to a hook instead; a hook that captures locals is taken out again before its test ends. The
// last test holds the basic listing against the full one, entry by entry.
TEST(FileFind, MasksMatchAsFindFirstFileDoes) {
    TempMachine pc;
    for (const char* name : {"a.txt", "b.TXT", "readme", "x.tar.gz", "longname.html", "ab", ".profile"})
        writeHostFile(pc.host(std::string("C:\\dir\\") + name));
    // An empty list of names stands for a search that fails. The mask "*." takes names without an
    // extension along with the two dot entries, and "*.htm" does not reach longname.html. Order
    // ignores case: b.TXT comes after ab and before longname.html.
    struct Case {
        const char* mask;
        Names names;
    } cases[] = {
        {"*", {".", "..", ".profile", "a.txt", "ab", "b.TXT", "longname.html", "readme", "x.tar.gz"}},
        {"*.*", {".", "..", ".profile", "a.txt", "ab", "b.TXT", "longname.html", "readme", "x.tar.gz"}},
        {"*.txt", {"a.txt", "b.TXT"}},
        {"*.", {".", "..", "ab", "readme"}},
        {"a*", {"a.txt", "ab"}},
        {"*.gz", {"x.tar.gz"}},
        {"READ*", {"readme"}},
        {"?.txt", {"a.txt", "b.TXT"}},
        {"a.tx?", {"a.txt"}},
        {"??", {"ab"}},
        {"*.htm", {}},
        {"nothing*", {}},
    };
    for (const Case& c : cases) {
        // listNames gives a failed search as a single element holding the error number; 2 is
        // ERROR_FILE_NOT_FOUND.
        const Names expected = c.names.empty() ? Names{"error 2"} : c.names;
        EXPECT_EQ(listNames(std::string("C:\\dir\\") + c.mask), expected) << c.mask;
    }
}

TEST(FileFind, ANameWithoutWildcardsFindsThatEntryInItsOwnCase) {
    TempMachine pc;
    writeHostFile(pc.host("C:\\dir\\ReadMe.TXT"), "12345");
    EXPECT_EQ(listNames("c:\\DIR\\readme.txt"), Names{"ReadMe.TXT"});
    // Without a closing backslash or a mask, the pattern names the folder itself and not what is
    // in it.
    EXPECT_EQ(listNames("C:\\dir"), Names{"dir"});
    auto find = findFirst("C:\\dir\\readme.txt");
    ASSERT_TRUE(find);
    EXPECT_EQ(find->data().size, 5u);
    // The host wrote this file without any Windows attributes, and it still shows the archive bit.
    EXPECT_EQ(find->data().attributes, DWORD(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(find->next().error(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(lastError(), ERROR_NO_MORE_FILES);
    // The end is lasting: asking again gives the same error and does not start over.
    EXPECT_EQ(find->next().error(), ERROR_NO_MORE_FILES);
}

TEST(FileFind, ListingsFailAsWindowsDoes) {
    TempMachine pc;
    writeHostFile(pc.host("C:\\dir\\file.txt"));
    // A missing folder on the way is a path error, while a file used as a folder gives
    // ERROR_DIRECTORY. A pattern that ends in a backslash has no mask, and finds nothing even
    // though the folder exists.
    struct Case {
        const char* pattern;
        DWORD error;
    } cases[] = {
        {"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\file.txt\\*", ERROR_DIRECTORY},
        {"C:\\dir\\", ERROR_FILE_NOT_FOUND},
        {"C:\\dir\\a|b*", ERROR_INVALID_NAME},
        {"C:\\dir\\missing.txt", ERROR_FILE_NOT_FOUND},
        {"Q:\\*", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findFirst(c.pattern).error(), c.error) << c.pattern;
        // The same code must be in the returned result and in the thread's last error, as callers
        // may look at either.
        EXPECT_EQ(lastError(), c.error) << c.pattern;
    }
}

TEST(FileFind, AVolumeRootListsNoDots) {
    TempMachine pc;
    const Names root = listNames("C:\\*.*");
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root.front(), ".");
    EXPECT_EQ(listNames("C:*"), root);  // relative to the drive's current folder, the root
}

TEST(FileFind, EntriesCarryAttributesTimesAndSixtyFourBitSizes) {
    TempMachine pc;
    const std::string big = "C:\\dir\\big.bin";
    writeHostFile(pc.host("C:\\dir\\x"));
    {
        auto f = createFile(big, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
        ASSERT_TRUE(f);
        // Seeking past the end and setting the end there gives the file its size without writing
        // any data. The block then closes the file before the listing looks at it.
        ASSERT_TRUE(f->seek(5'000'000'000LL));
        ASSERT_TRUE(f->setEnd());
    }
    auto find = findFirst("C:\\dir\\*");
    ASSERT_TRUE(find);
    std::map<std::string, FindData> seen;
    do seen[find->data().name] = find->data();
    while (find->next());
    // Indexing the map adds a blank entry for a name that was not listed, so a missing file shows
    // up as a wrong size. References into a std::map stay valid when the lookups further down
    // insert.
    const FindData& b = seen["big.bin"];
    EXPECT_EQ(b.size, 5'000'000'000ULL);
    // 5,000,000,000 is 1 * 4,294,967,296 + 705,032,704, so the high half is 1 and a size cut to 32
    // bits would be noticed.
    EXPECT_EQ(b.sizeHigh(), 1u);
    EXPECT_EQ(b.sizeLow(), DWORD(5'000'000'000ULL & 0xFFFFFFFF));
    // Only HIDDEN was asked for at creation; the archive bit comes on top.
    EXPECT_EQ(b.attributes, DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const auto ex = getFileAttributesEx(big);
    ASSERT_TRUE(ex);
    EXPECT_EQ(b.lastWriteTime, ex->times.lastWrite);
    EXPECT_EQ(b.creationTime, ex->times.creation);
    EXPECT_EQ(seen["."].attributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(seen[".."].attributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(seen["x"].size, 0u);
}

TEST(FileFind, ABigFolderListsEveryEntryInOrder) {
    TempMachine pc;
    Names expected = {".", ".."};
    for (int i = 0; i < 500; ++i) {
        char name[32];
        // Three digits with leading zeros make name order the same as number order, so the index
        // of an entry also gives its expected size.
        std::snprintf(name, sizeof name, "File%03d.dat", i);
        writeHostFile(pc.host(std::string("C:\\big\\") + name), std::string(std::size_t(i), 'x'));
        expected.push_back(name);
    }
    auto find = findFirst("C:\\big\\*.dat");
    ASSERT_TRUE(find);
    std::size_t count = 0;
    do {
        const FindData& d = find->data();
        // The mask "*.dat" leaves out the two dot entries that head the expected list, hence the
        // offset of 2: the first entry found is compared with expected[2], File000.dat.
        ASSERT_EQ(d.name, expected[count + 2]);
        EXPECT_EQ(d.size, count);
        ++count;
    } while (find->next());
    EXPECT_EQ(count, 500u);
    EXPECT_EQ(listNames("C:\\big\\*"), expected);
}

TEST(FileFind, OfNamesThatDifferOnlyInCaseTheFirstIsListedAndTheOthersAreReported) {
    TempMachine pc;
    // The files are written in the reverse of the order expected, so the choice can't rest on
    // which was made first. It goes by the host names' bytes: capitals sort before small letters,
    // giving CASE.TXT, Case.txt, case.txt.
    writeHostFile(pc.host("C:\\dir") / "case.txt", "third");
    writeHostFile(pc.host("C:\\dir") / "Case.txt", "second");
    writeHostFile(pc.host("C:\\dir") / "CASE.TXT", "first");
    writeHostFile(pc.host("C:\\dir") / "other.txt", "other");
    writeHostFile(pc.host("C:\\dir") / "sub" / "in lower.txt");
    writeHostFile(pc.host("C:\\dir") / "Sub" / "in upper.txt");

    std::vector<std::pair<std::string, HiddenReason>> reported;
    // The hook holds a reference to a local vector, so it has to be removed before the test
    // returns.
    setHiddenNameHook([&](const HiddenName& h) { reported.emplace_back(h.hostName, h.reason); });
    EXPECT_EQ(listNames("C:\\dir\\*.*"), (Names{".", "..", "CASE.TXT", "other.txt", "Sub"}));
    EXPECT_EQ(listNames("C:\\dir\\c*.txt"), Names{"CASE.TXT"});
    setHiddenNameHook(nullptr);
    const std::vector<std::pair<std::string, HiddenReason>> once = {{"Case.txt", HiddenReason::CaseDuplicate},
                                                                    {"case.txt", HiddenReason::CaseDuplicate},
                                                                    {"sub", HiddenReason::CaseDuplicate}};
    std::vector<std::pair<std::string, HiddenReason>> twice = once;
    // Hidden names are reported once per listing and only if they match its mask. The second
    // listing asks for c*.txt, which repeats the two case.txt spellings but not sub, so 3 + 2 = 5
    // reports are expected.
    twice.insert(twice.end(), once.begin(), once.begin() + 2);
    EXPECT_EQ(reported, twice);
    EXPECT_EQ(hiddenReasonText(HiddenReason::CaseDuplicate), "another name in its folder differs only in case");
    // Any other spelling names the one listed.
    EXPECT_EQ(testing::readFile("C:\\dir\\cAsE.TxT"), "first");
    // The path resolves to Sub, the folder that was listed, and not to its hidden twin, whose file
    // would have another name.
    EXPECT_EQ(listNames("C:\\dir\\SUB\\*"), (Names{".", "..", "in upper.txt"}));
}

TEST(FileFind, AListingGivenItsOwnHookReportsToItAloneAndThePlainOnesToTheProcessHook) {
    TempMachine pc;
    // The host allows a question mark in a name, Windows does not, so this file can't be listed
    // and is reported.
    writeHostFile(pc.host("C:\\dir") / "a?.txt");
    writeHostFile(pc.host("C:\\dir") / "ok.txt");
    std::vector<std::string> processWide, own;
    setHiddenNameHook([&](const HiddenName& h) { processWide.push_back(h.hostName); });
    auto find = findFirst("C:\\dir\\*.txt", [&](const HiddenName& h) { own.push_back(h.hostName); });
    ASSERT_TRUE(find);
    EXPECT_EQ(find->data().name, "ok.txt");
    EXPECT_EQ(own, std::vector<std::string>{"a?.txt"});
    EXPECT_TRUE(processWide.empty());
    // An empty hook passed explicitly is not the same as passing none: it silences the reports
    // instead of sending them to the process hook. The sole match is the unlistable name, so the
    // search itself fails.
    EXPECT_EQ(findFirst("C:\\dir\\a*", HiddenNameHook()).error(), ERROR_FILE_NOT_FOUND) << "nothing left to list";
    EXPECT_TRUE(processWide.empty()) << "an empty hook of its own hears nothing, and nobody else does";
    EXPECT_EQ(listNames("C:\\dir\\*.txt"), Names{"ok.txt"});
    setHiddenNameHook(nullptr);
    // Of the three listings only the plain one reached this hook, hence a single report.
    EXPECT_EQ(processWide, std::vector<std::string>{"a?.txt"});
}

// A basic listing reads each entry's record only when asked: what it then
// gives must be what findFirst gives, for every kind of entry, also in a
// folder big enough for the listing's helpers, and a record changed since
// the listing is read as it is now.
TEST(FileFind, ABasicListingGivesWhatFindFirstGivesAndReadsTheRecordWhenAsked) {
    TempMachine pc;
    const std::string dir = "C:\\dir\\";
    for (int i = 0; i < 30; ++i) writeHostFile(pc.host(dir + "plain" + std::to_string(i) + ".txt"), "x");
    // Covers the cases in which an entry's record matters: attributes set, attributes cleared with
    // FILE_ATTRIBUTE_NORMAL, a name with a byte outside ASCII, and folders with and without
    // attributes of their own.
    struct Made {
        const char* name;
        DWORD attributes;  // given after it was written; 0: none given
        bool folder;
    } made[] = {
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, false},
        {"readonly.txt", FILE_ATTRIBUTE_READONLY, false},
        {"system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN, false},
        {"cleared.txt", FILE_ATTRIBUTE_NORMAL, false},
        {"temporary.tmp", FILE_ATTRIBUTE_TEMPORARY, false},
        {"caf\xE9.txt", FILE_ATTRIBUTE_HIDDEN, false},
        {"Folder", FILE_ATTRIBUTE_HIDDEN, true},
        {"plain folder", 0, true},
    };
    const FILETIME created = fileTimeFromUnix(1'000'000'000);
    for (const Made& m : made) {
        const std::string path = dir + m.name;
        if (m.folder) {
            ASSERT_TRUE(createDirectory(path)) << m.name;
        } else {
            ASSERT_TRUE(testing::writeFile(path, "some data")) << m.name;
            auto f = createFile(path, FILE_WRITE_ATTRIBUTES, 0, OPEN_EXISTING);
            ASSERT_TRUE(f) << m.name;
            // An explicit creation time, far from the time of writing, shows whether a listing
            // took it from the record or made it up from the file's other times.
            ASSERT_TRUE(f->setTimes(&created, nullptr, nullptr)) << m.name;
        }
        // Attributes come last because the read-only one would get in the way of writing the file.
        if (m.attributes) {
            ASSERT_TRUE(setFileAttributes(path, m.attributes)) << m.name;
        }
    }
    ASSERT_TRUE(testing::writeFile(dir + "cleared again.txt", "data"));
    ASSERT_TRUE(setFileAttributes(dir + "cleared again.txt", FILE_ATTRIBUTE_NORMAL));
    // Opens the existing file instead of making it anew, so the attributes cleared above are
    // followed by a later change of the data. Both listings have to judge that alike.
    ASSERT_TRUE(testing::writeFile(dir + "cleared again.txt", "written since", OPEN_EXISTING));

    // A whole folder, a mask, and a name without wildcards, which finds a single entry.
    for (const char* pattern : {"C:\\dir\\*", "C:\\dir\\*.txt", "C:\\dir\\hidden.txt"}) {
        std::vector<FindData> expected;
        auto whole = findFirst(pattern);
        ASSERT_TRUE(whole) << pattern;
        do expected.push_back(whole->data());
        while (whole->next());
        auto basic = findFirstBasic(pattern);
        ASSERT_TRUE(basic) << pattern;
        std::size_t i = 0;
        do {
            // Stops before the index below runs past the end, should the basic listing give more
            // entries than the full one.
            ASSERT_LT(i, expected.size()) << pattern;
            const FindData& w = expected[i++];
            const FindData& b = basic->basic();
            EXPECT_EQ(b.name, w.name) << pattern;
            EXPECT_EQ(b.size, w.size) << w.name;
            EXPECT_EQ(b.lastWriteTime, w.lastWriteTime) << w.name;
            // A folder's last access moves when a listing reads it.
            if (!(w.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                EXPECT_EQ(b.lastAccessTime, w.lastAccessTime) << w.name;
            }
            // Before the record is read, of the attributes only the folder bit is compared; the
            // others may still be missing.
            EXPECT_EQ(b.attributes & FILE_ATTRIBUTE_DIRECTORY, w.attributes & FILE_ATTRIBUTE_DIRECTORY) << w.name;
            // From here the order matters: data() reads the record and fills in the entry, and the
            // last check of the round sees basic() give the same full attributes.
            EXPECT_EQ(basic->data().attributes, w.attributes) << w.name;
            EXPECT_EQ(basic->data().creationTime, w.creationTime) << w.name;
            EXPECT_EQ(basic->basic().attributes, w.attributes) << w.name << ": once read, the entry is whole";
        } while (basic->next());
        EXPECT_EQ(i, expected.size()) << pattern;
        EXPECT_EQ(basic->next().error(), ERROR_NO_MORE_FILES);
    }

    // Read when asked, not when listed.
    auto basic = findFirstBasic("C:\\dir\\h*.txt");
    ASSERT_TRUE(basic);
    ASSERT_EQ(basic->basic().name, "hidden.txt");
    // The listing already stands on this entry. The change falls between listing it and asking for
    // its data, so data() must show SYSTEM alone and not the HIDDEN of before.
    ASSERT_TRUE(setFileAttributes(dir + "hidden.txt", FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(basic->data().attributes, DWORD(FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(findFirstBasic("C:\\dir\\nothing*").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(findFirstBasic("C:\\missing\\*").error(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace win
