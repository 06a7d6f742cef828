/*
 * Checks machine creation, drive mapping and Machine::open against folders on the host. Each test
 * builds its own TempMachine, and extra host folders are put beside the machine in the same
 * temporary parent, so they are removed with it. The later tests rewrite or replace the profile
 * file on disk and then open the folder again, so what they judge is a fresh read and not the
 * fixture's own object.
 */
#include "testbed/setup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "testbed/testing/temp_machine.h"
#include "win/registry/registry.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

// One fixture lives per pass of the loop and ends before the next begins, so each template is
// checked as the current machine on a virtual clock.
TEST(Setup, EveryTemplateMakesAUsableMachine) {
    for (const std::string& name : templateNames()) {
        testing::TempMachine pc(name);
        Machine* m = current();
        ASSERT_EQ(m, &pc.machine()) << name;
        EXPECT_EQ(std::getenv(kMachineEnv), pc.folder().string());
        const Profile& p = m->profile();
        EXPECT_TRUE(fs::is_directory(pc.host(p.windowsFolder))) << name;
        EXPECT_TRUE(fs::is_directory(pc.host(p.windowsFolder + "\\" + p.systemFolder()))) << name;
        EXPECT_TRUE(fs::is_directory(pc.host(p.user.profileFolder))) << name;
        EXPECT_TRUE(fs::is_directory(pc.host("E:\\"))) << name;
        EXPECT_TRUE(fs::exists(pc.host(p.user.profileFolder + "\\Desktop\\notes.txt"))) << name;
        EXPECT_TRUE(pc.clock().isVirtual());
    }
    // The last fixture has gone out of scope here, so these two lines check its clean-up: no
    // current machine, and the real clock back in use.
    EXPECT_EQ(current(), nullptr);
    EXPECT_FALSE(win::clock().isVirtual());
}

// Turns a failure into bracketed text instead of failing the test itself. A missing key, a missing
// value or a wrong type then shows up in the caller's EXPECT_EQ message, where it cannot match the
// expected value.
std::string text(const win::Result<win::RegKey>& key, std::string_view name, win::DWORD type) {
    if (!key) return "(no key: " + win::errorName(key.error()) + ")";
    auto v = key->readValue(name);
    if (!v) return "(" + std::string(name) + ": " + win::errorName(v.error()) + ")";
    if (v->type != type) return "(" + std::string(name) + ": type " + std::to_string(v->type) + ")";
    return std::string(win::textOf(v->data));
}

TEST(Setup, TheRegistryHoldsTheValuesWindowsWrites) {
    const std::string nt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const std::string windows = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    const struct {
        const char* tmpl;
        std::string ownerKey;
        const char* profileImagePath;  // null: no profile list
    } cases[] = {
        {"xp", nt, "%SystemDrive%\\Documents and Settings\\alice"},
        {"2000", nt, "%SystemDrive%\\Documents and Settings\\alice"},
        {"nt4", nt, "%SystemRoot%\\Profiles\\alice"},
        {"me", windows, nullptr},
        {"98se", windows, nullptr},
        {"95", windows, nullptr},
    };
    for (const auto& c : cases) {
        testing::TempMachine pc(c.tmpl);
        const Profile& p = pc.machine().profile();
        using win::HKEY_LOCAL_MACHINE;
        // The stored data of a string value includes its terminator, so the expected text gets a
        // '\0' appended; without it the two strings would differ in length by one.
        EXPECT_EQ(text(win::openKey(HKEY_LOCAL_MACHINE, windows), "ProgramFilesDir", win::REG_SZ),
                  p.programFilesFolder + '\0')
            << c.tmpl;
        const auto owner = win::openKey(HKEY_LOCAL_MACHINE, c.ownerKey);
        EXPECT_EQ(text(owner, "RegisteredOwner", win::REG_SZ), p.registeredOwner + '\0') << c.tmpl;
        EXPECT_EQ(text(owner, "RegisteredOrganization", win::REG_SZ), p.registeredOrganization + '\0') << c.tmpl;

        // The path ends in a backslash, and for the templates that have a profile list the open
        // must still succeed.
        const auto list = win::openKey(HKEY_LOCAL_MACHINE, nt + "\\Profilelist\\");
        // For these templates the key has to be absent with this exact error. The continue
        // matters, since the checks below read the list.
        if (!c.profileImagePath) {
            EXPECT_EQ(list.error(), win::ERROR_FILE_NOT_FOUND) << c.tmpl;
            continue;
        }
        ASSERT_TRUE(list) << c.tmpl;
        // The logged-on user is the first profile with State and RefCount both nonzero.
        std::string first;
        const auto sids = list->subkeyNames();
        ASSERT_TRUE(sids);
        // Takes the subkeys in the order the registry lists them and stops at the first match. A
        // profile with State 1 and RefCount 0 is passed over, for example, and if none matches,
        // first stays empty and the comparison with the user's SID fails.
        for (const std::string& sid : *sids) {
            std::uint32_t state = 0, refCount = 0;
            auto k = list->openKey(sid);
            ASSERT_TRUE(k->queryValue("State", std::as_writable_bytes(std::span(&state, 1))));
            ASSERT_TRUE(k->queryValue("RefCount", std::as_writable_bytes(std::span(&refCount, 1))));
            if (state && refCount) {
                first = sid;
                break;
            }
        }
        EXPECT_EQ(first, p.user.sid) << c.tmpl;
        // The expected text keeps its %...% part: the raw REG_EXPAND_SZ data is compared, before
        // any expansion.
        EXPECT_EQ(text(list->openKey(p.user.sid), "ProfileImagePath", win::REG_EXPAND_SZ),
                  std::string(c.profileImagePath) + '\0')
            << c.tmpl;
    }
}

TEST(Setup, NtMachinesHoldTheirHivesAndTheBootableTemplateACopyOfThem) {
    const struct {
        const char* tmpl;
        bool hives;
        bool userClasses;  // HKEY_USERS\<SID>_Classes, since Windows 2000
        bool copy;
    } cases[] = {
        {"xp", true, true, false},
        {"xp-bootable", true, true, true},
        {"nt4", true, false, false},
        {"98se", false, false, false},
    };
    // Results are compared with the table's flags instead of being asserted true, so a hive or
    // file that turns up where the table says false fails the test as well.
    for (const auto& c : cases) {
        testing::TempMachine pc(c.tmpl);
        const Profile& p = pc.machine().profile();
        for (const char* hive : {"SAM", "SECURITY", "HARDWARE"})
            EXPECT_EQ(win::openKey(win::HKEY_LOCAL_MACHINE, hive).ok(), c.hives) << c.tmpl << " " << hive;
        EXPECT_EQ(win::openKey(win::HKEY_USERS, p.user.sid + "_Classes").ok(), c.userClasses) << c.tmpl;
        for (const char* file : {"E:\\WINDOWS\\system32\\config\\SYSTEM", "E:\\WINDOWS\\system32\\config\\DEFAULT",
                                 "E:\\Documents and Settings\\alice\\ntuser.dat"})
            EXPECT_EQ(fs::is_regular_file(pc.host(file)), c.copy) << c.tmpl << " " << file;
    }
}

TEST(Setup, AFailedCreateLeavesNothingBehind) {
    testing::TempMachine pc;
    // The machine folder is one level below the temporary folder, so the parent belongs to this
    // fixture alone and can be counted below.
    const fs::path parent = pc.folder().parent_path();
    std::string error;
    EXPECT_EQ(createMachine(parent / "other", "windows-3.1", &error), nullptr);
    EXPECT_NE(error.find("no template"), std::string::npos);
    EXPECT_EQ(createMachine(pc.folder(), "xp", &error), nullptr);  // not empty
    EXPECT_NE(error.find("exists"), std::string::npos);

    // Just the machine's own folder may be here. A half-made "other" from the first failed call
    // would raise the count to 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(parent)) ++entries;
    EXPECT_EQ(entries, 1u);  // only the fixture's machine
}

TEST(Setup, MapPointsALetterAtAHostFolder) {
    testing::TempMachine pc;
    const fs::path data = pc.folder().parent_path() / "data";
    fs::create_directories(data);
    std::ofstream(data / "a.txt") << "x";
    std::string error;
    // The letter is given in lower case and looked up as 'F' below, so mapping has to normalise
    // it. The next call points E:, which the template already has, at the same folder, so two
    // letters may share one.
    ASSERT_TRUE(mapVolume(pc.machine(), 'f', data, &error)) << error;
    ASSERT_TRUE(mapVolume(pc.machine(), 'E', data, &error)) << error;
    EXPECT_FALSE(mapVolume(pc.machine(), 'G', data / "missing", &error));

    // Opening the folder again reads the profile from disk, which shows that the mappings were
    // saved and not just changed in memory.
    auto reopened = Machine::open(pc.folder());
    ASSERT_TRUE(reopened.machine) << reopened.error;
    const Volume* f = reopened.machine->profile().volume('F');
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reopened.machine->hostPath(*f), data);
    EXPECT_TRUE(fs::exists(hostPathOf(*reopened.machine, "F:\\a.txt")));
    EXPECT_EQ(reopened.machine->hostPath(*reopened.machine->profile().volume('E')), data);
}

TEST(Setup, OpenReportsAMissingOrDamagedMachine) {
    testing::TempMachine pc;
    EXPECT_NE(Machine::open(pc.folder() / "nope").error.find("no such machine folder"), std::string::npos);
    // The stream is a temporary, closed at the end of the statement, so the broken text is on disk
    // before the next line opens the machine.
    std::ofstream(pc.folder() / "machine.json") << "{ not json";
    EXPECT_NE(Machine::open(pc.folder()).error.find("damaged"), std::string::npos);
}

// The machine's profile as text, with one change made by edit.
void rewriteProfile(const Machine& m, const std::function<void(nlohmann::json&)>& edit) {
    // The whole file is parsed in this statement, before the stream below truncates it.
    nlohmann::json j = nlohmann::json::parse(std::ifstream(m.profileFile()));
    edit(j);
    std::ofstream(m.profileFile(), std::ios::trunc) << j.dump(2);
}

TEST(Setup, OpenRefusesAVolumeFolderThatIsMissingOrReachesTheMachinesOwnFiles) {
    testing::TempMachine pc;
    const fs::path outside = pc.folder().parent_path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(pc.folder() / "state" / "sub");
    // A relative volume path starts at the machine folder, so "to-root" leads through this link to
    // "/", which contains the machine. A check of the path's text alone would miss that.
    fs::create_symlink("/", pc.folder() / "to-root");
    // Kept so that the mapVolume checks at the end start from a valid profile again.
    const std::string original = [&] {
        std::ifstream in(pc.machine().profileFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The same places are named in several ways: relative and absolute, with a trailing slash, and
    // through a link. The last case names a file that exists but is not a folder, and gets the
    // same message as a missing one.
    const struct {
        std::string path;  // for E:
        const char* message;
    } cases[] = {
        {"/", "holds the machine folder itself"},
        {pc.folder().string(), "holds the machine folder itself"},
        {pc.folder().string() + "/", "holds the machine folder itself"},
        {"to-root", "holds the machine folder itself"},
        {"state", "among the machine's own files"},
        {"state/sub", "among the machine's own files"},
        {(pc.folder() / "disks").string(), "among the machine's own files"},
        {"volumes/C", "already the folder of C:, the system volume"},
        {(pc.folder() / "volumes" / "C").string(), "already the folder of C:"},
        {"volumes/missing", "no such folder"},
        {(outside / "missing").string(), "no such folder"},
        {"machine.json", "no such folder"},
    };
    for (const auto& c : cases) {
        // Just the path of the second volume is replaced, so each case overwrites the one before
        // and nothing builds up.
        rewriteProfile(pc.machine(), [&](nlohmann::json& j) { j["volumes"][1]["path"] = c.path; });
        const std::string error = Machine::open(pc.folder()).error;
        // The message has to name the field at fault by its place in the JSON, as well as the
        // reason.
        EXPECT_NE(error.find("volumes[1].path: "), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
    }
    // Accepted are a folder outside the machine, the volume's usual one, and a plain folder inside
    // the machine that is none of its own.
    for (const std::string& fine : {outside.string(), std::string("volumes/E"), std::string("data")}) {
        fs::create_directories(pc.folder() / "data");
        rewriteProfile(pc.machine(), [&](nlohmann::json& j) { j["volumes"][1]["path"] = fine; });
        EXPECT_TRUE(Machine::open(pc.folder()).machine) << fine << ": " << Machine::open(pc.folder()).error;
    }
    std::ofstream(pc.machine().profileFile(), std::ios::trunc) << original;

    // Writing a profile follows the same rules.
    std::string error;
    EXPECT_FALSE(mapVolume(pc.machine(), 'G', "/", &error));
    EXPECT_NE(error.find("holds the machine folder itself"), std::string::npos) << error;
    EXPECT_FALSE(mapVolume(pc.machine(), 'E', pc.host("C:\\"), &error));
    EXPECT_NE(error.find("already the folder of C:"), std::string::npos) << error;
    // A refused mapping must leave no trace in the profile held in memory.
    EXPECT_EQ(pc.machine().profile().volume('G'), nullptr);
}

TEST(Setup, OpenReadsOnlyARegularProfileAndRefusesTheRestAtOnce) {
    testing::TempMachine pc;
    const fs::path file = pc.machine().profileFile();
    fs::remove(file);
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The file's type
    // must therefore be checked before it is opened, or this test would hang.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_NE(Machine::open(pc.folder()).error.find("machine.json: is not a regular file"), std::string::npos);
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_NE(Machine::open(pc.folder()).error.find("machine.json: is a folder"), std::string::npos);
}

TEST(Setup, OpenRefusesDeeplyNestedDisksAndBusesWithAMessage) {
    testing::TempMachine pc;
    const nlohmann::json original = nlohmann::json::parse(std::ifstream(pc.machine().profileFile()));
    for (const char* field : {"disks", "buses"}) {
        // Written as text: the nested value is never copied, here or on the way in.
        const std::string deep = "[" + std::string(5000, '[') + std::string(5000, ']') + "]";
        // Starts from the original for each field, so the deep value of "disks" is gone when
        // "buses" is tried.
        nlohmann::json marked = original;
        marked[field] = "@deep@";
        std::string text = marked.dump();
        // The marker is searched with its quotes, 6 characters plus 2, hence the length 8. What
        // replaces it is 5001 levels deep against a limit of 64.
        text.replace(text.find("\"@deep@\""), 8, deep);
        std::ofstream(pc.machine().profileFile(), std::ios::trunc) << text;
        EXPECT_NE(Machine::open(pc.folder()).error.find(std::string(field) + ": nested deeper than 64 levels"),
                  std::string::npos)
            << Machine::open(pc.folder()).error;
    }
}

}  // namespace
}  // namespace machine
