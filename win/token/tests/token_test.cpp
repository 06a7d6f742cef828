/*
 * Checks which privileges a user holds on temporary machines and that holding one is separate from
 * having it enabled. The tests that enable privileges finish by disabling them all, so none stays
 * on for a later test.
 */
#include "win/token/token.h"

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"

namespace win {
namespace {

TEST(Token, AnAdministratorEnablesWhatItHoldsAndStartsWithNoneEnabled) {
    machine::testing::TempMachine pc("xp");
    // Clears whatever was enabled earlier, so that the first checks in the loop start from a known
    // state.
    disableAllPrivileges();
    ASSERT_TRUE(hasToken());
    for (Privilege p :
         {Privilege::Backup, Privilege::Restore, Privilege::Security, Privilege::Shutdown, Privilege::TakeOwnership}) {
        EXPECT_TRUE(holdsPrivilege(p));
        EXPECT_FALSE(privilegeEnabled(p));
        EXPECT_TRUE(enablePrivilege(p));
        EXPECT_TRUE(privilegeEnabled(p));
    }
    EXPECT_TRUE(enablePrivilege(Privilege::Backup, false));
    EXPECT_FALSE(privilegeEnabled(Privilege::Backup));
    disableAllPrivileges();
    // The loop enabled Shutdown and only Backup was switched off since, so this result comes from
    // disableAllPrivileges.
    EXPECT_FALSE(privilegeEnabled(Privilege::Shutdown));
}

TEST(Token, AnOrdinaryUserHoldsShutdownOnly) {
    machine::testing::TempMachine pc("xp");
    machine::Profile p = pc.machine().profile();
    p.user.admin = false;
    // The profile is a copy; the user stops being an administrator only once it is saved.
    ASSERT_TRUE(pc.machine().saveProfile(p));
    EXPECT_EQ(enablePrivilege(Privilege::Restore).error(), ERROR_NOT_ALL_ASSIGNED);
    EXPECT_FALSE(privilegeEnabled(Privilege::Restore));
    EXPECT_TRUE(enablePrivilege(Privilege::Shutdown));
    disableAllPrivileges();
}

TEST(Token, Windows9xHasNoToken) {
    machine::testing::TempMachine pc("98se");
    EXPECT_FALSE(hasToken());
    EXPECT_EQ(enablePrivilege(Privilege::Shutdown).error(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST(Token, NamesLookUpWithoutCase) {
    EXPECT_EQ(lookupPrivilege("seshutdownprivilege"), Privilege::Shutdown);
    EXPECT_EQ(privilegeName(Privilege::Security), "SeSecurityPrivilege");
    // A name the lookup does not know gives an empty result.
    EXPECT_FALSE(lookupPrivilege("SeDebugPrivilege"));
}

}  // namespace
}  // namespace win
