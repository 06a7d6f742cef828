// Security descriptors, privileges and ownership.
#include "win/files/security.h"

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"
#include "win/token/token.h"

namespace win {
namespace {

using machine::testing::TempMachine;

// Leaves the SACL out, since asking for it fails without the Security privilege. Tests that want
// the SACL add its flag themselves.
constexpr DWORD kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Privileges outlive a single test, so they are dropped on both sides of each one. The member `pc`
// is built before the constructor body and destroyed after the destructor body, so both calls run
// while the machine exists.
class FileSecurity : public ::testing::Test {
protected:
    FileSecurity() { disableAllPrivileges(); }
    ~FileSecurity() override { disableAllPrivileges(); }
    TempMachine pc;
};

TEST_F(FileSecurity, ADescriptorIsAnHonestSelfRelativeBlob) {
    ASSERT_TRUE(testing::writeFile("C:\\f.txt", "x"));
    auto sd = getFileSecurity("C:\\f.txt", kAll);
    ASSERT_TRUE(sd);
    EXPECT_TRUE(isValidSecurityDescriptor(*sd));
    EXPECT_EQ((*sd)[0], 1);                             // revision
    EXPECT_EQ((*sd)[3] & 0x80, 0x80);                   // SE_SELF_RELATIVE
    EXPECT_EQ(descriptorOwner(*sd), currentUserSid());  // the host owner is this process
    EXPECT_EQ(currentUserSid(), pc.machine().profile().user.sid);
    // Only the parts asked for.
    auto ownerOnly = getFileSecurity("C:\\f.txt", OWNER_SECURITY_INFORMATION);
    ASSERT_TRUE(ownerOnly);
    // Group and DACL are left out of the blob rather than returned as empty parts, so it must come
    // out shorter.
    EXPECT_LT(ownerOnly->size(), sd->size());

    // The revision and the self-relative bit are right, but the owner offset is 200 in a buffer of
    // 8 bytes, which is also shorter than the fixed header. A check of the first fields alone
    // would let it through.
    const std::uint8_t junk[] = {1, 0, 0, 0x80, 200, 0, 0, 0};
    EXPECT_FALSE(isValidSecurityDescriptor(junk));
    EXPECT_EQ(setFileSecurity("C:\\f.txt", kAll, junk).error(), ERROR_INVALID_SECURITY_DESCR);
}

TEST_F(FileSecurity, ASetDescriptorIsKeptAsGiven) {
    ASSERT_TRUE(testing::writeFile("C:\\a.txt", "x"));
    ASSERT_TRUE(testing::writeFile("C:\\b.txt", "x"));
    ASSERT_TRUE(setFileAttributes("C:\\a.txt", FILE_ATTRIBUTE_READONLY));  // a different DACL source: mode 0444
    auto a = getFileSecurity("C:\\a.txt", kAll);
    ASSERT_TRUE(a);
    // Guards the test itself: if both files began with equal descriptors, the comparison after the
    // set would hold even when the set did nothing.
    ASSERT_NE(*a, *getFileSecurity("C:\\b.txt", kAll));
    // Only the DACL is taken from `a`, yet the whole blobs compare equal afterwards, because owner
    // and group were already the same for both files.
    ASSERT_TRUE(setFileSecurity("C:\\b.txt", DACL_SECURITY_INFORMATION, *a));
    EXPECT_EQ(*getFileSecurity("C:\\b.txt", kAll), *a);
    // The read-only attribute is not a DACL.
    EXPECT_EQ(getFileAttributes("C:\\b.txt").valueOr(0), DWORD(FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(FileSecurity, ADaclOfGivenEntriesIsSetAndReadBackInOrder) {
    ASSERT_TRUE(createDirectory("C:\\Closed"));
    // The entries differ in both SID and mask, so a swapped order or a mask paired with the wrong
    // SID shows in the comparison below.
    const std::vector<AccessGrant> grants{{"S-1-5-32-544", 0x1F01FF}, {"S-1-5-18", 0x120089}};
    auto sd = daclDescriptor(grants);
    ASSERT_TRUE(sd);
    // A descriptor built from grants carries no owner, which is why setting it must leave the
    // folder's owner alone.
    EXPECT_EQ(descriptorOwner(*sd), std::nullopt);
    ASSERT_TRUE(setFileSecurity("C:\\Closed", DACL_SECURITY_INFORMATION, *sd));
    auto now = getFileSecurity("C:\\Closed", kAll);
    ASSERT_TRUE(now);
    EXPECT_EQ(daclGrants(*now), grants);
    EXPECT_EQ(descriptorOwner(*now), currentUserSid()) << "only the DACL was set";

    // The first entry is good and the second is not: one bad SID fails the whole list instead of
    // being skipped.
    const std::vector<AccessGrant> bad{{"S-1-5-18", 1}, {"not a sid", 1}};
    EXPECT_EQ(daclDescriptor(bad).error(), ERROR_INVALID_PARAMETER);
    const std::uint8_t junk[] = {1, 0, 0, 0x80, 200, 0, 0, 0};
    // Malformed input gives no value at all, so a caller can tell it from a DACL without entries.
    EXPECT_EQ(daclGrants(junk), std::nullopt);
}

TEST_F(FileSecurity, PrivilegesGateTheSaclAndAnotherOwner) {
    ASSERT_TRUE(testing::writeFile("C:\\f.txt", "x"));
    auto sd = getFileSecurity("C:\\f.txt", kAll);
    ASSERT_TRUE(sd);
    // One part that is not permitted fails the whole request; the owner, group and DACL are not
    // returned without the SACL.
    EXPECT_EQ(getFileSecurity("C:\\f.txt", kAll | SACL_SECURITY_INFORMATION).error(), ERROR_PRIVILEGE_NOT_HELD);
    ASSERT_TRUE(enablePrivilege(Privilege::Security));
    EXPECT_TRUE(getFileSecurity("C:\\f.txt", kAll | SACL_SECURITY_INFORMATION));

    // `withOwner` returns a changed copy. `sd` keeps the present owner and is used again below to
    // show that setting oneself needs no privilege.
    auto other = withOwner(*sd, "S-1-5-21-1-2-3-1500");
    ASSERT_TRUE(other);
    EXPECT_EQ(setFileSecurity("C:\\f.txt", OWNER_SECURITY_INFORMATION, *other).error(), ERROR_INVALID_OWNER);
    EXPECT_TRUE(setFileSecurity("C:\\f.txt", OWNER_SECURITY_INFORMATION, *sd));  // oneself: allowed
    // Restore is what admits a foreign owner: the same call with the same descriptor failed just
    // above with ERROR_INVALID_OWNER.
    ASSERT_TRUE(enablePrivilege(Privilege::Restore));
    ASSERT_TRUE(setFileSecurity("C:\\f.txt", OWNER_SECURITY_INFORMATION, *other));
    EXPECT_EQ(descriptorOwner(*getFileSecurity("C:\\f.txt", OWNER_SECURITY_INFORMATION)), "S-1-5-21-1-2-3-1500");
    EXPECT_EQ(withOwner(*sd, "not a sid").error(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileSecurity, DeniedUntilOwnedLiftsOnceOwnershipIsTaken) {
    ASSERT_TRUE(testing::writeFile("C:\\locked.txt", "x"));
    machine::Fault f;
    f.kind = machine::FaultKind::DeniedUntilOwned;
    // Written in another case than the file's name, so the fault only takes effect if paths are
    // matched without regard to case.
    f.path = "c:\\LOCKED.txt";
    pc.machine().faults().add(f);

    // Asks for no access rights at all and is still refused.
    EXPECT_EQ(createFile("C:\\locked.txt", 0, FILE_SHARE_READ, OPEN_EXISTING).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(getFileSecurity("C:\\locked.txt", kAll).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(setFileAttributes("C:\\locked.txt", 0).error(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(getFileAttributes("C:\\locked.txt"));  // the folder still lists it
    EXPECT_EQ(takeOwnership("C:\\locked.txt").error(), ERROR_ACCESS_DENIED);
    // Counts the refusals so far: the open, the descriptor read, the attribute change and the
    // ownership attempt. The attribute query passed and does not count. Any call added above that
    // is refused changes this number.
    EXPECT_EQ(pc.machine().faults().list().at(0).fired, 4u);
    // A backup program reads it anyway, as Windows lets it.
    ASSERT_TRUE(enablePrivilege(Privilege::Backup));
    EXPECT_TRUE(createFile("C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    // The Backup privilege is still enabled here, but without the backup flag it has no effect.
    // The next check has the flag but asks to write, which this privilege does not cover.
    EXPECT_EQ(createFile("C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(createFile("C:\\locked.txt", GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS).error(),
              ERROR_ACCESS_DENIED);

    ASSERT_TRUE(enablePrivilege(Privilege::TakeOwnership));
    // The same call was refused above, before the TakeOwnership privilege was enabled. Success
    // also removes the fault from the machine's list, so later opens need no special flag.
    ASSERT_TRUE(takeOwnership("C:\\locked.txt"));
    EXPECT_TRUE(pc.machine().faults().list().empty());
    EXPECT_TRUE(createFile("C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(descriptorOwner(*getFileSecurity("C:\\locked.txt", OWNER_SECURITY_INFORMATION)), currentUserSid());
}

TEST_F(FileSecurity, ADenialThatGrantsReadControlStillShowsTheDescriptor) {
    ASSERT_TRUE(testing::writeFile("C:\\locked.txt", "x"));
    // Has to be read before the fault is added, as it is the reference for what the denied file
    // must still show.
    const auto before = getFileSecurity("C:\\locked.txt", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    ASSERT_TRUE(before);
    machine::Fault f;
    f.kind = machine::FaultKind::DeniedUntilOwned;
    f.path = "C:\\locked.txt";
    // Names the rights that the denial still grants. GENERIC_READ asks for more than READ_CONTROL,
    // so the open below fails while reading the owner and DACL works.
    f.access = READ_CONTROL;
    pc.machine().faults().add(f);
    EXPECT_EQ(createFile("C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).error(), ERROR_ACCESS_DENIED);
    // An error turns into an empty blob, so a refusal shows up as a failed comparison instead of
    // reading a missing value.
    EXPECT_EQ(getFileSecurity("C:\\locked.txt", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION).valueOr({}),
              *before);
    EXPECT_EQ(setFileSecurity("C:\\locked.txt", DACL_SECURITY_INFORMATION, *before).error(), ERROR_ACCESS_DENIED)
        << "reading only";
}

TEST_F(FileSecurity, FatKeepsNoneAndWindows9xHasNone) {
    ASSERT_TRUE(testing::writeFile("E:\\f.txt", "x"));
    // Taken from the NTFS volume so that a valid descriptor is at hand: the refusal to set it on
    // E: then comes from the volume and not from the input.
    auto sd = getFileSecurity("C:\\WINDOWS", kAll);
    ASSERT_TRUE(sd);
    EXPECT_EQ(getFileSecurity("E:\\f.txt", kAll).error(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(setFileSecurity("E:\\f.txt", kAll, *sd).error(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(takeOwnership("E:\\f.txt").error(), ERROR_NOT_SUPPORTED);
}

TEST_F(FileSecurity, AnOpenFileGivesAndTakesItsDescriptorAsItsPathDoes) {
    ASSERT_TRUE(testing::writeFile("C:\\a.txt", "x"));
    ASSERT_TRUE(testing::writeFile("C:\\b.txt", "x"));
    ASSERT_TRUE(testing::writeFile("E:\\f.txt", "x"));
    ASSERT_TRUE(setFileAttributes("C:\\a.txt", FILE_ATTRIBUTE_READONLY));  // another DACL
    auto a = createFile("C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Opened without any sharing, yet the descriptor of this file is read by path further down:
    // such a read does not collide with the share mode.
    auto b = createFile("C:\\b.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_TRUE(a && b);
    const auto sd = getSecurityInfo(*a, kAll);
    ASSERT_TRUE(sd);
    EXPECT_EQ(*sd, *getFileSecurity("C:\\a.txt", kAll));
    ASSERT_TRUE(setSecurityInfo(*b, DACL_SECURITY_INFORMATION, *sd));
    EXPECT_EQ(*getFileSecurity("C:\\b.txt", kAll), *sd);
    EXPECT_EQ(getSecurityInfo(*a, kAll | SACL_SECURITY_INFORMATION).error(), ERROR_PRIVILEGE_NOT_HELD);
    auto other = withOwner(*sd, "S-1-5-21-1-2-3-1500");
    ASSERT_TRUE(other);
    EXPECT_EQ(setSecurityInfo(*b, OWNER_SECURITY_INFORMATION, *other).error(), ERROR_INVALID_OWNER);
    auto fat = createFile("E:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(fat);
    EXPECT_EQ(getSecurityInfo(*fat, kAll).error(), ERROR_NOT_SUPPORTED);
    // A default-constructed `File` has no handle, and that is reported ahead of any question about
    // the volume or privileges.
    EXPECT_EQ(getSecurityInfo(File(), kAll).error(), ERROR_INVALID_HANDLE);

    // The fault plan still rules by the file's path, as it does for a denial
    // that comes after the file was opened.
    machine::Fault f;
    // `b` was opened before this fault exists, so the two refusals below show that the rule is
    // looked up on each call and not fixed at open.
    f.kind = machine::FaultKind::DeniedUntilOwned;
    f.path = "C:\\b.txt";
    pc.machine().faults().add(f);
    EXPECT_EQ(getSecurityInfo(*b, kAll).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(setSecurityInfo(*b, DACL_SECURITY_INFORMATION, *sd).error(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(enablePrivilege(Privilege::TakeOwnership));
    const auto mine = withOwner(*sd, currentUserSid());
    // The DACL change on this handle was refused a moment ago. Changing the owner to oneself gets
    // past the denial because TakeOwnership is now enabled.
    ASSERT_TRUE(setSecurityInfo(*b, OWNER_SECURITY_INFORMATION, *mine));
    EXPECT_TRUE(pc.machine().faults().list().empty()) << "taking ownership lifts the denial";
}

// A suite of its own, because the fixture would build the default machine first and GoogleTest
// does not let TEST and TEST_F share a suite name.
TEST(FileSecurity9x, Windows9xHasNoFileSecurity) {
    TempMachine pc("98se");
    EXPECT_EQ(getFileSecurity("C:\\WINDOWS", OWNER_SECURITY_INFORMATION).error(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(takeOwnership("C:\\WINDOWS").error(), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace win
