/*
 * Checks the reading and writing of machine profiles. The shipped templates are parsed, compared
 * with the expected Windows version and folders, written out and parsed again. The failure tests
 * start from the xp template, change or drop one field and expect an error that begins with that
 * field's path. parseProfile returns either a Profile or a ProfileError, so each test asks which
 * one it holds before using it.
 */
#include "machine/profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testbed/setup.h"

namespace machine {
namespace {

using nlohmann::json;

// Parses the file anew on each call, so a caller may damage its copy without touching the next
// case. A file that is absent or not JSON throws from parse and fails the test.
json templateProfile(const std::string& name) {
    std::ifstream in(templateDir() / (name + ".json"));
    return json::parse(in)["profile"];
}

// On the 9x line GetVersionEx packs the version into the high word of the build number: 0x040A08AE
// is 4, 10 and build 0x08AE, 2222. The NT rows hold the plain build. The blanks in the service
// pack strings are part of the expected values.
TEST(Profile, EveryTemplateReadsBackAsGetVersionExWouldReport) {
    struct Case {
        const char* tmpl;
        std::uint32_t platform, major, minor, buildNumber;
        const char* csd;
        const char* windowsFolder;
        const char* systemFolder;
    } cases[] = {
        {"xp", 2, 5, 1, 2600, "Service Pack 2", "C:\\WINDOWS", "system32"},
        {"2000", 2, 5, 0, 2195, "Service Pack 4", "C:\\WINNT", "system32"},
        {"nt4", 2, 4, 0, 1381, "Service Pack 6", "C:\\WINNT", "system32"},
        {"me", 1, 4, 90, 0x045A0BB8, " ", "C:\\WINDOWS", "system"},
        {"98se", 1, 4, 10, 0x040A08AE, " A ", "C:\\WINDOWS", "system"},
        {"98", 1, 4, 10, 0x040A07CE, " ", "C:\\WINDOWS", "system"},
        {"95", 1, 4, 0, 0x040003B6, "", "C:\\WINDOWS", "system"},
    };
    for (const Case& c : cases) {
        auto parsed = parseProfile(templateProfile(c.tmpl));
        // The streamed part is evaluated only when the assertion fails; on a good parse
        // std::get<ProfileError> would throw.
        ASSERT_TRUE(std::holds_alternative<Profile>(parsed))
            << c.tmpl << ": " << std::get<ProfileError>(parsed).message;
        const Profile& p = std::get<Profile>(parsed);
        EXPECT_EQ(p.windows.platformId, c.platform) << c.tmpl;
        EXPECT_EQ(p.windows.major, c.major) << c.tmpl;
        EXPECT_EQ(p.windows.minor, c.minor) << c.tmpl;
        EXPECT_EQ(p.windows.buildNumber, c.buildNumber) << c.tmpl;
        EXPECT_EQ(p.windows.servicePack, c.csd) << c.tmpl;
        EXPECT_EQ(p.windowsFolder, c.windowsFolder) << c.tmpl;
        EXPECT_EQ(p.systemFolder(), c.systemFolder) << c.tmpl;
        // One letter is lower case and one upper case: the lookup must accept both.
        ASSERT_NE(p.volume('c'), nullptr);
        ASSERT_NE(p.volume('E'), nullptr);

        // What we write reads back the same.
        auto again = parseProfile(toJson(p));
        ASSERT_TRUE(std::holds_alternative<Profile>(again));
        EXPECT_EQ(toJson(std::get<Profile>(again)), toJson(p)) << c.tmpl;
    }
}

// Write times are counted in ticks of 100 ns: NTFS keeps each one, while FAT rounds to two
// seconds, 20,000,000 ticks. FAT32 file sizes are 32 bits wide, so the largest file is one byte
// short of 4 GiB.
TEST(Profile, VolumePersonalityFollowsTheFileSystem) {
    Volume ntfs, fat;
    ntfs.fileSystem = "NTFS";
    fat.fileSystem = "FAT32";
    EXPECT_TRUE(ntfs.personality().security);
    EXPECT_EQ(ntfs.personality().writeTimeTicks, 1u);
    EXPECT_FALSE(fat.personality().security);
    EXPECT_EQ(fat.personality().writeTimeTicks, 20'000'000u);
    EXPECT_EQ(fat.personality().maxFileSize, 0xFFFFFFFFu);
    EXPECT_EQ(formatSerial(0x1A2B3C4D), "1A2B-3C4D");
}

// Each row damages one field of a profile that is otherwise good, so the error can only be about
// that field. Among the SID rows, 4294967296 is 2^32, one more than a subauthority can hold, and
// the long one has 16 subauthorities where Windows allows 15.
TEST(Profile, ADamagedProfileNamesTheField) {
    struct Case {
        const char* pointer;  // JSON pointer to change
        json value;
        const char* expected;  // start of the error message
    } cases[] = {
        {"/windows/platformId", 3, "windows.platformId"},
        {"/windows/major", "five", "windows.major"},
        {"/windowsFolder", "WINDOWS", "windowsFolder"},
        {"/windowsFolder", "D:\\WINDOWS", "windowsFolder"},
        {"/computerName", "", "computerName"},
        {"/user/profileFolder", 7, "user.profileFolder"},
        {"/timeZone", "Mars Standard Time", "timeZone"},
        {"/volumes/1/letter", "EE", "volumes[1].letter"},
        {"/volumes/1/letter", "C", "volumes[1].letter"},
        {"/volumes/0/serial", "12345678", "volumes[0].serial"},
        {"/volumes/0/fileSystem", "ext4", "volumes[0].fileSystem"},
        {"/volumes/1/capacity", -5, "volumes[1].capacity"},
        {"/components/security.dll", "yes", "components.security.dll"},
        {"/components/ORVINQ", "yes", "components.ORVINQ"},
        {"/disks", json::object(), "disks"},
        {"/taskbar/edge", "middle", "taskbar.edge"},
        {"/taskbar/size", 1001, "taskbar.size"},
        {"/format", 2, "format"},
        // Folders stay on their volume, in the Windows name rules.
        {"/windowsFolder", "C:\\..\\..\\etc", "windowsFolder"},
        {"/programFilesFolder", "C:\\Program Files\\.", "programFilesFolder"},
        {"/user/profileFolder", "C:\\Users\\a/../../b", "user.profileFolder"},
        {"/user/profileFolder", "C:\\Users\\\\alice", "user.profileFolder"},
        // The user's registry key is named after these.
        {"/user/sid", "S-1-5-21-1\\Software", "user.sid"},
        {"/user/sid", "S-1-", "user.sid"},
        {"/user/sid", "S-1-5-21-", "user.sid"},
        {"/user/sid", "S-1-5-4294967296", "user.sid"},
        {"/user/sid", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "user.sid"},
        {"/user/name", "a\\b", "user.name"},
        // A volume inside the machine folder stays inside it.
        {"/volumes/1/path", "../../x", "volumes[1].path"},
        {"/volumes/1/path", ".", "volumes[1].path"},
        {"/volumes/1/path", "volumes/../..", "volumes[1].path"},
    };
    for (const Case& c : cases) {
        json j = templateProfile("xp");
        // Assigning through a JSON pointer also creates a key that the template does not have, so
        // a row can add an unknown field as well as spoil a present one.
        j[json::json_pointer(c.pointer)] = c.value;
        auto parsed = parseProfile(j);
        ASSERT_TRUE(std::holds_alternative<ProfileError>(parsed)) << c.pointer;
        // rfind with position 0 matches only at the start, so this is a prefix test: the field
        // path is fixed and the wording after it may change.
        EXPECT_EQ(std::get<ProfileError>(parsed).message.rfind(c.expected, 0), 0u)
            << c.pointer << ": " << std::get<ProfileError>(parsed).message;
    }
    json missing = templateProfile("xp");
    missing.erase("user");
    // A whole missing section is reported under its own name, not under the first field inside it.
    EXPECT_EQ(std::get<ProfileError>(parseProfile(missing)).message, "user: missing");
}

// The forms that are easy to refuse by mistake: a lower-case "s", an authority with no
// subauthority after it, and an authority written as twelve hex digits, where 0x000000000005 is
// the same as 5.
TEST(Profile, SidsInTheirWindowsFormsAreAccepted) {
    for (const char* sid : {"S-1-5-18", "s-1-5-21-1004336348-1177238915-682003330-1003", "S-1-1-0", "S-1-5",
                            "S-1-0x000000000005-32-544"}) {
        json j = templateProfile("xp");
        j["user"]["sid"] = sid;
        auto parsed = parseProfile(j);
        EXPECT_TRUE(std::holds_alternative<Profile>(parsed)) << sid << ": " << std::get<ProfileError>(parsed).message;
    }
}

}  // namespace
}  // namespace machine
