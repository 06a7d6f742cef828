// The catalog of what the backup drives store: names of version folders,
// path entries and listings, the sets' items, and what a folder held as of
// each version.
#include <atomic>
#include <stdexcept>

#include "engine/catalog.h"
#include "engine/tests/fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// Without this macro HeapPeak does not exist, and the test that measures the heap skips itself.
#define QUILLET_HEAP_HOOKS 1
// The sanitizer's allocator tells of every block (its public interface).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);
#endif

namespace savelane::testing {
namespace {

#ifdef QUILLET_HEAP_HOOKS
// The most heap a piece of work held at once, beyond what it found held.
class HeapPeak {
public:
    // Freeing a block that was allocated before the call also lowers the count, so it may fall
    // below zero and has to be signed. The counters are shared, so calls must not nest or overlap.
    template <typename Work>
    static std::int64_t of(Work work) {
        // The static installs the hooks once per process. They stay in place afterwards, and on_
        // decides whether they count.
        static const int installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
        (void)installed;
        now_ = 0;
        peak_ = 0;
        on_ = true;
        work();
        on_ = false;
        return peak_;
    }

private:
    static void onMalloc(const volatile void*, std::size_t size) {
        if (!on_) return;
        // The atomic += returns the new total, so held is this thread's own result even when
        // others allocate at the same time.
        const std::int64_t held = now_ += std::int64_t(size);
        // A failed exchange reloads p with the current peak, and the loop ends once that peak is
        // at least held. A higher peak from another thread is therefore never overwritten by a
        // lower one.
        for (std::int64_t p = peak_; held > p && !peak_.compare_exchange_weak(p, held);) {
        }
    }
    static void onFree(const volatile void* block) {
        // A free passes only the block, so its size has to be asked of the allocator.
        if (on_) now_ -= std::int64_t(__sanitizer_get_allocated_size(block));
    }
    static inline std::atomic<bool> on_{false};
    static inline std::atomic<std::int64_t> now_{0};
    static inline std::atomic<std::int64_t> peak_{0};
};
#endif

// Puts a name together without MakeVersionName, which chooses the flag from the stored versions;
// here the test chooses it.
std::string versionName(char flag, int set, int year, int month, int day, int hour, int dayOfWeek, char drive) {
    return flag + FormatHex8(VersionValue(std::uint32_t(set), year, month, day, hour, dayOfWeek)) + drive;
}

// Set 1 on F:, from C: in four days of March 2004 at 10:00, the last also from D:.
const std::string v1 = versionName('%', 1, 2004, 3, 1, 10, 1, 'C');
// 2 March at 10:00, a Tuesday, gives the value 0x01086252: 2 << 8 for the day, 10 << 3 for the
// hour and 2 for the day of the week. The name is "^01086252C".
const std::string v2 = versionName('^', 1, 2004, 3, 2, 10, 2, 'C');
const std::string v3 = versionName('^', 1, 2004, 3, 3, 10, 3, 'C');
const std::string v4 = versionName('^', 1, 2004, 3, 4, 10, 4, 'C');
// Differs from v4 only in the drive letter, so the two are separate records of a single version.
const std::string v4d = versionName('^', 1, 2004, 3, 4, 10, 4, 'D');
const std::string v9 = versionName('%', 9, 2004, 3, 1, 10, 1, 'C');

class Catalog : public EngineTest {
public:
    // The source is set before a test body runs, so the first use of the catalog already reads the
    // fixture's registry and drives.
    Catalog() { SetCatalogSource(env.catalog); }

    // stored(v3, "Data\a.txt") writes F:\@\, the name of v3, then \Data\a.txt, which stands for
    // C:\Data\a.txt as of v3.
    void stored(const std::string& version, const std::string& below, const std::string& text = "x") {
        file("F:\\@\\" + version + "\\" + below, text);
    }
    // The drive of the scenario: a file changed (a.txt in v3), deleted (b.txt
    // and gone.txt in v2) and made again (b.txt in v4), a folder deleted
    // (Old in v2), a version of the same hour from another drive (v4d), a set
    // no registry set names (9), folders that are no versions.
    void history() {
        defineSets({{"Documents", true, 1, false, {{"C:\\Data\\*.*", "F:\\"}}},
                    {"Mirror", false, 0, true, {{"C:\\Work\\*.*", "F:\\Sync\\"}}}});
        for (const char* name : {"a.txt", "b.txt", "gone.txt", "keep.txt", "Old\\o.txt"})
            stored(v1, std::string("Data\\") + name);
        hostWrite("F:\\@\\" + v1 + "\\Data\\a.txt", "a1");
        file("F:\\@\\" + v2 + "\\Deleted Files",
             "C:\\Data\\b.txt\r\n"
             "   C:\\Data\\Old\\  \r\n"
             "\r\n"
             "C:\\Data\\..\\keep.txt\r\n"
             "D:\\Data\\keep.txt\r\n"
             "keep.txt\r\n"
             "C:\\Data\\*.txt\r\n"
             "C:\\\r\n"
             "C:\\Data\\\\keep.txt\r\n"
             "C:\\Data\\gone.txt");
        stored(v3, "Data\\a.txt", "a3");
        stored(v4, "Data\\b.txt", "b4");
        stored(v4d, "Data\\x.txt");
        stored(v9, "Data\\z.txt");
        folder("F:\\@\\notaversion");
        // Nine characters: the drive letter is missing, so the folder must not appear among the
        // records of set 1.
        folder("F:\\@\\" + v1.substr(0, 9));
    }

    // "name@version" of each entry of a view.
    static std::vector<std::string> describe(const std::vector<CPathEntry>& view) {
        // The five characters of "F:\@\" are skipped and the ten of the version name kept, so a
        // file of v1 reads "a.txt@%01086151C" and a folder "Old\@%01086151C". The paths must
        // therefore lie in a store at a drive root.
        std::vector<std::string> out;
        for (const CPathEntry& e : view)
            out.push_back(e.LastComponent() + (e.IsFolder() ? "\\" : "") + "@" + e.Path.substr(5, 10));
        return out;
    }
    // Versions count from 0 for the oldest, and -1 asks for the newest. out starts empty, so the
    // result comes from the set alone.
    std::vector<std::string> view(const CSetVersions& set, int version, const std::string& folder,
                                  int type = CSetVersions::kAllEntries) {
        std::vector<CPathEntry> out;
        set.MergedView(version, CPathEntry(folder, CPathEntry::kFolder), type, out);
        return describe(out);
    }
};

TEST(VersionNames, ParseAsTheCatalogReadsThem) {
    // The first two digits are the set. The other six pack the date: 0x086575 is 4 << 17 (2004) +
    // 3 << 13 (March) + 5 << 8 (the 5th) + 14 << 3 (14:00) + 5 (Friday), each shift taken before
    // the sum. The rows below change one part at a time.
    struct Case {
        const char* name;
        bool valid;
        int set = 0, year = 0, month = 0, day = 0, hour = 0, dayOfWeek = 0;
        char drive = 0;
        bool base = false;
    } cases[] = {
        {"%01086575C", true, 1, 4, 3, 5, 14, 5, 'C', true},
        {"^01086575C", true, 1, 4, 3, 5, 14, 5, 'C', false},
        {"+01086575E", true, 1, 4, 3, 5, 14, 5, 'E', true},
        {"-01086575Z", true, 1, 4, 3, 5, 14, 5, 'Z', false},
        {"%010865d5C", true, 1, 4, 3, 5, 0, 5, 'C', true},   // lower-case hex counts 0
        {"%01086575A", true, 1, 4, 3, 5, 14, 5, 'C', true},  // a drive outside C-Z reads as C
        {"%01086575c", true, 1, 4, 3, 5, 14, 5, 'C', true},
        {"%01080500C", true, 1, 4, 1, 5, 0, 0, 'C', true},   // month 0 reads as 1
        {"%01086000C", true, 1, 4, 3, 1, 0, 0, 'C', true},   // day 0 reads as 1
        {"%010865C8C", true, 1, 4, 3, 5, 0, 0, 'C', true},   // hour 25 reads as 0
        {"%010865C0C", true, 1, 4, 3, 5, 24, 0, 'C', true},  // 24 stays
        {"%0108657DC1", false},
        {"%0108657D", false},
        {"#0108657DC", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVersionRecord r;
        EXPECT_EQ(r.ParseName(c.name), c.valid);
        EXPECT_EQ(r.IsValid(), c.valid);
        // The rows of invalid names give no fields, so nothing more can be compared.
        if (!c.valid) continue;
        EXPECT_EQ(r.GetSetNumber(), c.set);
        EXPECT_EQ(r.GetYear(), c.year);
        EXPECT_EQ(r.GetMonth(), c.month);
        EXPECT_EQ(r.GetDay(), c.day);
        EXPECT_EQ(r.GetHour(), c.hour);
        EXPECT_EQ(r.GetDayOfWeek(), c.dayOfWeek);
        EXPECT_EQ(r.GetSourceDrive().Path, std::string(1, c.drive) + ":\\");
        EXPECT_EQ(r.GetSourceDrive().Kind, CPathEntry::kDrive);
        EXPECT_EQ(r.IsBase(), c.base);
    }
}

TEST(VersionNames, CompareBySetDateHourThenDrive) {
    const auto record = [](const char* name) {
        CVersionRecord r;
        r.ParseName(name);
        return r;
    };
    const CVersionRecord at14 = record("%01086575C");
    struct Case {
        const char* other;
        // Expected from Compare(at14, other) with nothing ignored, with the hour ignored and with
        // the drive ignored; -1 means at14 comes first. For "^0108657DC" the hour is 15 against
        // 14, which gives -1, and 0 once hours are ignored.
        int flagsOff, ignoreHour, ignoreDrive;
    } cases[] = {
        {"^01086575C", 0, 0, 0},     // the flag does not count
        {"^0108657DC", -1, 0, -1},   // 15:00
        {"^01086575D", -1, 0, 0},    // the same hour from D:
        {"^01086475C", 1, 1, 1},     // the day before
        {"^02086575C", -1, -1, -1},  // set 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        const CVersionRecord other = record(c.other);
        EXPECT_EQ(CVersionRecord::Compare(at14, other, false, false), c.flagsOff);
        EXPECT_EQ(CVersionRecord::Compare(at14, other, true, false), c.ignoreHour);
        EXPECT_EQ(CVersionRecord::Compare(at14, other, false, true), c.ignoreDrive);
        // Swapping the two must turn the sign round, or sorting records by this order would not be
        // consistent.
        EXPECT_EQ(CVersionRecord::Compare(other, at14, false, false), -c.flagsOff);
    }
}

TEST_F(Catalog, PathEntriesKnowTheirKindAndWhatIsBelowAVersion) {
    file("C:\\Data\\a.txt", "12345");
    folder("F:\\@\\" + v1);
    const CPathEntry drive("E:");
    // A drive is recognised with or without its backslash, and the next checks show that the kind
    // passed in does not override this.
    EXPECT_EQ(drive.Kind, CPathEntry::kDrive);
    EXPECT_EQ(drive.Exists, 1);
    EXPECT_EQ(CPathEntry("E:\\", CPathEntry::kFolder).Kind, CPathEntry::kDrive) << "whatever the caller says";
    EXPECT_EQ(CPathEntry("Q:\\").Exists, 0);
    const CPathEntry data("C:\\Data\\");
    EXPECT_TRUE(data.IsFolder());
    EXPECT_EQ(data.Exists, 1);
    EXPECT_EQ(data.LastComponent(), "Data");
    const CPathEntry a("C:\\Data\\a.txt");
    EXPECT_TRUE(a.IsFile());
    EXPECT_EQ(a.Exists, 1);
    // The five characters "12345" written above.
    EXPECT_EQ(a.Size, 5.0);
    EXPECT_EQ(a.LastWrite, at(kMonday));
    EXPECT_EQ(a.Drive(), "C:");
    EXPECT_EQ(CPathEntry("C:\\Data\\none.txt").Exists, 0);
    EXPECT_TRUE(CFolderInfo("C:\\Data\\").IsFound()) << "the folder itself";
    EXPECT_EQ(CVolumeInfo("F:\\").FileSystem, "NTFS");

    // The drive, "@" and the version name are all cut only when the name is a valid version and
    // something follows it. Otherwise just the drive root goes, so a stored path and its source
    // path both give "Data\a.txt".
    const std::pair<const char*, const char*> below[] = {
        {"E:\\@\\^01086575C\\Data\\a.txt", "Data\\a.txt"},
        {"C:\\Data\\a.txt", "Data\\a.txt"},
        {"E:\\@\\%01086575C\\Old\\", "Old\\"},
        {"E:\\@\\^01086575C\\", "@\\^01086575C\\"},  // the version folder itself
        {"E:\\@\\notaversion\\a.txt", "@\\notaversion\\a.txt"},
        {"C:\\", ""},
    };
    for (const auto& [path, expected] : below)
        EXPECT_EQ(CPathEntry::FromText(path).PathBelowVersion(), expected) << path;
}

TEST_F(Catalog, ListingsHideTheStoreOnlyAtADriveRootAndCheckTheirIndex) {
    file("F:\\Bk\\a.txt", "a");
    folder("F:\\@\\" + v1);
    folder("F:\\@\\" + v2);
    folder("F:\\Bk\\@");
    const CFolderEntryList root(CPathEntry("F:\\"), true);
    ASSERT_EQ(root.GetCount(), 1);
    EXPECT_EQ(root.GetAt(0).Path, "F:\\Bk\\");
    EXPECT_THROW(root.GetAt(1), std::out_of_range);
    EXPECT_THROW(root.GetAt(-1), std::out_of_range);
    EXPECT_EQ(CFolderEntryList(CPathEntry("F:\\"), false).GetCount(), 2);
    // Inside the store the same flag hides nothing, or the catalog could not find the versions.
    const CSubfolderList store(CPathEntry("F:\\@\\"), true);
    EXPECT_EQ(describe(store.Entries()).size(), 2u) << "every version folder";
    const CSubfolderList bk(CPathEntry("F:\\Bk\\"), true);
    ASSERT_EQ(bk.GetCount(), 1) << "a folder named @ elsewhere is no store";
    const CFolderFileList files(CPathEntry("F:\\Bk\\"), false);
    ASSERT_EQ(files.GetCount(), 1);
    EXPECT_EQ(files.GetAt(0).Size, 1.0);
}

TEST_F(Catalog, TheSetsItemsAreReadFromTheRegistryOncePerFolder) {
    // "Documents" and "Twice" name the same source and destination, so these five sets yield four
    // items.
    defineSets({{"Documents", true, 1, false, {{"C:\\Data\\*.*", "F:\\"}}},
                {"Mirror", false, 0, true, {{"C:\\Work\\*.*", "F:\\Sync\\"}}},
                {"All", false, 0, false, {{"C:\\*.*", "G:\\All\\"}}},
                {"Twice", true, 4, false, {{"C:\\Data\\*.*", "F:\\"}}},
                {"Pictures", true, 5, false, {{"D:\\Pics\\*.*", "E:\\"}}}});
    const CSetItemList& items = CSetItemList::Instance();
    std::vector<std::string> seen;
    for (int i = 0; i < items.GetCount(); ++i) {
        const CSetItem& it = items.GetAt(i);
        // The two numbers at the end are Versions and Synchro: "10" keeps versions, "01" is
        // synchronised.
        seen.push_back(it.Source.Path + " " + it.BackupFolder.Path + " " + it.DestinationRoot.Path + " " +
                       std::to_string(it.Versions) + std::to_string(it.Synchro));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "C:\\ G:\\All\\ G:\\All\\ 00",  // before the items whose source holds it
                        "C:\\Data\\ F:\\Data\\ F:\\ 10",
                        "C:\\Work\\ F:\\Sync\\Work\\ F:\\Sync\\ 01",
                        "D:\\Pics\\ E:\\Pics\\ E:\\ 10",
                    }));
    std::vector<std::string> drives;
    // Only items that keep versions contribute a drive, which is why G: is absent. Each entry is
    // the path followed by its kind as a number.
    for (const CPathEntry& d : items.VersionDrives()) drives.push_back(d.Path + std::to_string(d.Kind));
    EXPECT_EQ(drives, (std::vector<std::string>{"F:2", "E:2"}));
}

TEST_F(Catalog, SetsAndVersionsComeFromTheFolderNamesOnTheDrives) {
    history();
    // The counter is cleared before the first use of the catalog, so the single build expected
    // below is the one this test causes.
    ResetCatalogWork();
    const CVersionCatalog& catalog = CVersionCatalog::Instance();
    ASSERT_EQ(catalog.GetCount(), 2);
    EXPECT_EQ(catalog.GetAt(0).GetSetNumber(), 1);
    EXPECT_EQ(catalog.GetAt(0).GetName(), "Documents");
    EXPECT_EQ(catalog.GetAt(1).GetSetNumber(), 9);
    EXPECT_EQ(catalog.GetAt(1).GetName(), "Versions of set 9") << "no registry set has that VersionNumber";
    EXPECT_EQ(catalog.FindSet(2), nullptr);
    EXPECT_EQ(CatalogWorkDone().builds, 1u);
    CVersionCatalog::Instance();
    EXPECT_EQ(CatalogWorkDone().builds, 1u) << "built once, on first use";

    const CSetVersions& set = *catalog.FindSet(1);
    std::vector<std::string> names;
    for (int i = 0; i < set.GetRecordCount(); ++i) names.push_back(set.GetRecord(i).GetName());
    // v4d and v4 share an hour, and the drive letter decides between them: D: counts as later than
    // C:.
    EXPECT_EQ(names, (std::vector<std::string>{v4d, v4, v3, v2, v1})) << "newest first";
    EXPECT_THROW(set.GetRecord(5), std::out_of_range);
    // Five records, but v4 and v4d fall together.
    EXPECT_EQ(set.VersionCount(), 4) << "the same hour from two drives is one version";
    EXPECT_TRUE(set.HasBase());
    ASSERT_EQ(set.GetSourceDrives().size(), 2u);
    EXPECT_EQ(set.FindVersion(0)->GetName(), v1);
    // Version 3 is the hour that v4 and v4d share. Its number gives the C: record, while -1 gives
    // the first record of the list, the one from D:.
    EXPECT_EQ(set.FindVersion(3)->GetName(), v4);
    EXPECT_EQ(set.FindVersion(-1)->GetName(), v4d);
    EXPECT_EQ(set.FindVersion(5), nullptr);
    EXPECT_EQ(set.FindVersion(0)->FolderEntry().Path, "F:\\@\\" + v1 + "\\");
    EXPECT_EQ(set.FindVersion(0)->FolderEntry().Exists, 1);

    // These flags yield four steps from five records, as v4d and v4 fall together. With both flags
    // off, as in the next iterator, every record is a step of its own, and the last argument ends
    // the walk after two.
    CVersionIterator days(set.Records(), true, false);
    int count = 0;
    while (days.Next()) ++count;
    EXPECT_EQ(count, 4);
    CVersionIterator firstTwo(set.Records(), false, false, 2);
    EXPECT_EQ(firstTwo.Next()->GetName(), v4d);
    EXPECT_EQ(firstTwo.Next()->GetName(), v4);
    EXPECT_EQ(firstTwo.Next(), nullptr);
}

TEST_F(Catalog, AMalformedDeletedFilesLineIsSkippedAndTheRestCounts) {
    history();
    const CVersionRecord& second = *CVersionCatalog::Instance().FindSet(1)->FindVersion(1);
    std::vector<std::string> lines;
    for (int i = 0; i < second.GetDeletedCount(); ++i) lines.push_back(second.GetDeleted(i).Path);
    // The lines that count keep the order of the file, and the trailing backslash of the second
    // makes it a folder.
    EXPECT_EQ(lines, (std::vector<std::string>{"C:\\Data\\b.txt", "C:\\Data\\Old\\", "C:\\Data\\gone.txt"}));
    EXPECT_EQ(second.GetDeleted(1).Kind, CPathEntry::kFolder);
    EXPECT_THROW(second.GetDeleted(3), std::out_of_range);
}

// A list far larger than what it names is read a block at a time: what the
// catalog holds is the lines that count, not the file.
TEST_F(Catalog, ADeletedFilesListIsReadAsAStreamKeepingOnlyTheLinesThatCount) {
#ifndef QUILLET_HEAP_HOOKS
    GTEST_SKIP() << "the heap is measured through the sanitizer's allocator";
#else
    std::string text;
    std::vector<std::string> paths;
    std::size_t kept = 0;
    // Every path is padded to 100 characters and ends in ".txt", so it has 104. The 60,000 lines
    // add up to 6,240,000 bytes of paths, and 6,360,000 with their line ends.
    for (int i = 0; i < 60'000; ++i) {
        std::string path = "C:\\Data\\Folder" + std::to_string(i % 600) + "\\file " + std::to_string(i);
        path += std::string(100 - path.size(), 'x') + ".txt";
        text += path + "\r\n";
        // The length is added before the move below empties path.
        kept += path.size();
        paths.push_back(std::move(path));
        // This line is not added to paths: it is far too long for a path and has to be skipped
        // without being held whole.
        if (i == 30'000) text += "C:\\" + std::string(4 << 20, 'j') + "\r\n";  // one line of 4 MiB
    }
    // The last line must count even though the data ends before a line break.
    text += "C:\\Data\\last.txt";  // no line end
    paths.push_back("C:\\Data\\last.txt");
    file("F:\\@\\" + v2 + "\\Deleted Files", text);

    // Declared outside the measured work, so the record outlives it and its lines can be compared
    // afterwards.
    std::unique_ptr<CVersionRecord> record;
    const std::int64_t peak =
        HeapPeak::of([&] { record = std::make_unique<CVersionRecord>(v2, CPathEntry::FromText("F:\\"), 0); });
    ASSERT_EQ(record->GetDeletedCount(), int(paths.size()));
    for (int i = 0; i < record->GetDeletedCount(); ++i) ASSERT_EQ(record->GetDeleted(i).Path, paths[std::size_t(i)]);
    // The bound is 9,360,000 bytes, while the list has 10,554,325. Reading the file whole would
    // break it, and half the size of the paths is left for overhead and the read buffer.
    EXPECT_LT(peak, std::int64_t(kept + kept / 2))
        << "for " << text.size() << " bytes of list, " << kept << " of lines that count";
#endif
}

TEST_F(Catalog, TheMergedViewShowsAFolderAsOfEachVersion) {
    history();
    const CSetVersions& set = *CVersionCatalog::Instance().FindSet(1);
    // The order matters too. a.txt is replaced in its place by v3, but b.txt left the view in v2,
    // so v4 adds it again at the end.
    const std::vector<std::string> asOf[] = {
        {"a.txt@" + v1, "b.txt@" + v1, "gone.txt@" + v1, "keep.txt@" + v1, "Old\\@" + v1},
        {"a.txt@" + v1, "keep.txt@" + v1},                 // b, gone and Old deleted
        {"a.txt@" + v3, "keep.txt@" + v1},                 // a changed
        {"a.txt@" + v3, "keep.txt@" + v1, "b.txt@" + v4},  // b made again
    };
    for (int v = 0; v < 4; ++v) EXPECT_EQ(view(set, v, "C:\\Data\\"), asOf[v]) << "version " << v;
    EXPECT_EQ(view(set, -1, "C:\\Data\\"), asOf[3]) << "the newest is from D:, which holds no C: folder";
    EXPECT_EQ(view(set, -1, "D:\\Data\\"), std::vector<std::string>{"x.txt@" + v4d});
    EXPECT_EQ(view(set, 0, "C:\\Data\\", CSetVersions::kFilesOnly).size(), 4u);
    EXPECT_EQ(view(set, 0, "C:\\Data\\", CSetVersions::kFoldersOnly), std::vector<std::string>{"Old\\@" + v1});
    // v2 stores no Data folder of its own, so the entry still points into v1.
    EXPECT_EQ(view(set, 1, "C:\\"), std::vector<std::string>{"Data\\@" + v1}) << "no list of deletions";
    EXPECT_EQ(view(set, 7, "C:\\Data\\"), std::vector<std::string>{}) << "no such version";

    // The entry comes from another set and differs from a.txt only in case. It must give way to
    // the copy of v3 and not stand beside it.
    std::vector<CPathEntry> out{CPathEntry::FromText("F:\\@\\" + v9 + "\\Data\\A.TXT")};
    set.MergedView(2, CPathEntry("C:\\Data\\", CPathEntry::kFolder), CSetVersions::kAllEntries, out);
    EXPECT_EQ(describe(out), (std::vector<std::string>{"a.txt@" + v3, "keep.txt@" + v1}))
        << "an entry of the caller's is replaced by name, without case";
}

TEST_F(Catalog, AVersionNameIsABaseOnlyForTheFirstVersionOrAgainInItsHour) {
    EXPECT_EQ(MakeVersionName(1, 2004, 3, 5, 14, 5, 'C'), "%01086575C") << "no version stored";
    defineSets({{"Documents", true, 1, false, {{"C:\\Data\\*.*", "F:\\"}}}});
    folder("F:\\@\\%01086575C");
    folder("F:\\@\\^01086575D");  // the same hour from another drive
    // The first check above has already built the catalog, so the folders made since would not be
    // seen without a reset.
    ResetCatalog();
    // The only stored version is of this very hour, so a second run within the hour gets the base
    // name again. The D: folder does not make it a later version.
    EXPECT_EQ(MakeVersionName(1, 2004, 3, 5, 14, 5, 'C'), "%01086575C");
    // One hour later the low digits go from 14 << 3 | 5 = 0x75 to 15 << 3 | 5 = 0x7D, and the flag
    // is no longer that of a base.
    EXPECT_EQ(MakeVersionName(1, 2004, 3, 5, 15, 5, 'C'), "^0108657DC");
    EXPECT_EQ(MakeVersionName(2, 2004, 3, 5, 15, 5, 'C'), "%0208657DC") << "another set";
    // The year part becomes 0, which leaves 0x006575. The flag is "^" because the set has a
    // version of another hour.
    EXPECT_EQ(MakeVersionName(1, 1999, 3, 5, 14, 5, 'C'), "^01006575C") << "1999 is 2000";
    folder("F:\\@\\^0108657DC");
    ResetCatalog();
    // Asking again in the hour of the second version does not make it a base, as an older version
    // is stored.
    EXPECT_EQ(MakeVersionName(1, 2004, 3, 5, 15, 5, 'C'), "^0108657DC") << "two versions now";
}

TEST_F(Catalog, FollowsItsSource) {
    history();
    EXPECT_EQ(CVersionCatalog::Instance().GetCount(), 2);
    // Changing the source must discard the catalog already built, otherwise the two sets counted
    // above would still be there.
    SetCatalogSource({"Software\\Nobody", "?"});
    EXPECT_EQ(CVersionCatalog::Instance().GetCount(), 0) << "no sets there";
    SetCatalogSource(env.catalog);
    EXPECT_EQ(CVersionCatalog::Instance().GetCount(), 2);
}

}  // namespace
}  // namespace savelane::testing
