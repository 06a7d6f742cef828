#include "machine/setup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "machine/testing/temp_machine.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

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
    EXPECT_EQ(current(), nullptr);
    EXPECT_FALSE(win::clock().isVirtual());
}

TEST(Setup, AFailedCreateLeavesNothingBehind) {
    testing::TempMachine pc;
    const fs::path parent = pc.folder().parent_path();
    std::string error;
    EXPECT_EQ(createMachine(parent / "other", "windows-3.1", &error), nullptr);
    EXPECT_NE(error.find("no template"), std::string::npos);
    EXPECT_EQ(createMachine(pc.folder(), "xp", &error), nullptr);  // not empty
    EXPECT_NE(error.find("exists"), std::string::npos);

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
    ASSERT_TRUE(mapVolume(pc.machine(), 'f', data, &error)) << error;
    ASSERT_TRUE(mapVolume(pc.machine(), 'E', data, &error)) << error;
    EXPECT_FALSE(mapVolume(pc.machine(), 'G', data / "missing", &error));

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
    std::ofstream(pc.folder() / "machine.json") << "{ not json";
    EXPECT_NE(Machine::open(pc.folder()).error.find("damaged"), std::string::npos);
}

}  // namespace
}  // namespace machine
