#include "win/process/process.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/host_path.h"

namespace win {
namespace {

namespace fs = std::filesystem;

class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(pc.host("C:\\Program Files\\Varnlee\\Folder.exe"));
        std::ofstream(pc.host("C:\\Program Files\\Varnlee\\Readme.txt")) << "not a program\r\n";
        std::ofstream(pc.host("C:\\Program Files\\Varnlee\\Shell.exe")) << "QUILLET-POINTER 1\n/bin/sh\n";
        std::ofstream(pc.host("C:\\Program Files\\Varnlee\\Gone.exe")) << "QUILLET-POINTER 1\n/nonexistent/gone\n";
    }
    machine::testing::TempMachine pc;
};

TEST_F(Programs, WhatCannotBeStartedFailsAsCreateProcessDoesAndStartsNothing) {
    struct Case {
        const char* application;
        const char* commandLine;
        DWORD error;
    } cases[] = {
        {"C:\\Program Files\\Varnlee\\Missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {nullptr, "C:\\Program Files\\Varnlee\\Missing /x", ERROR_FILE_NOT_FOUND},
        {nullptr, "\"C:\\No Such Folder\\Bakova.exe\" /x", ERROR_PATH_NOT_FOUND},
        {nullptr, "Readme.txt", ERROR_FILE_NOT_FOUND},  // not a full path: nothing is searched
        {"C:\\Program Files\\Varnlee\\Readme.txt", nullptr, ERROR_BAD_EXE_FORMAT},
        {"C:\\Program Files\\Varnlee\\Folder.exe", nullptr, ERROR_ACCESS_DENIED},
        {"C:\\Program Files\\Varnlee\\Shell.exe", "x -c true", ERROR_ACCESS_DENIED},  // outside the trusted roots
        {"C:\\Program Files\\Varnlee\\Gone.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {"Q:\\Bakova.exe", nullptr, ERROR_PATH_NOT_FOUND},
        {"C:\\Program Files\\Varnlee\\Bad|Name.exe", nullptr, ERROR_INVALID_NAME},
        {nullptr, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        auto p = createProcess(c.application, c.commandLine);
        EXPECT_EQ(p.error(), c.error) << (c.application ? c.application : c.commandLine ? c.commandLine : "(null)");
    }
    EXPECT_EQ(createProcess(nullptr, "C:\\x.exe", HIGH_PRIORITY_CLASS | IDLE_PRIORITY_CLASS).error(),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(createProcess(nullptr, std::string(40000, 'x').c_str()).error(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(suiteProcesses().empty());
}

TEST_F(Programs, PointersNameOnlyBinariesOfTheBuild) {
    EXPECT_EQ(writeProgramPointer("C:\\Program Files\\Varnlee\\Sh.exe", "/bin/sh").error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(writeProgramPointer("C:\\Program Files\\Varnlee\\X.exe", "/nonexistent/x").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(writeProgramPointer("C:\\Program Files\\Varnlee\\Folder.exe", fs::read_symlink("/proc/self/exe")).error(),
              ERROR_ACCESS_DENIED);

    ASSERT_TRUE(writeProgramPointer("C:\\Program Files\\New Maker\\Sub\\Self.exe", fs::read_symlink("/proc/self/exe")));
    std::ifstream in(pc.host("C:\\Program Files\\New Maker\\Sub\\Self.exe"));
    std::string marker, target;
    std::getline(in, marker);
    std::getline(in, target);
    EXPECT_EQ(marker, "QUILLET-POINTER 1");
    EXPECT_EQ(fs::path(target), fs::canonical("/proc/self/exe"));
}

TEST_F(Programs, WindowsPathsResolveWithoutRegardToCase) {
    auto p = detail::resolveHostPath("c:\\PROGRAM FILES\\varnlee\\README.TXT");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->exists);
    EXPECT_EQ(p->path, pc.host("C:\\Program Files\\Varnlee\\Readme.txt"));

    auto missing = detail::resolveHostPath("C:\\program files\\Varnlee\\new.ini");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->exists);
    EXPECT_EQ(missing->path, pc.host("C:\\Program Files\\Varnlee") / "new.ini");

    EXPECT_EQ(detail::resolveHostPath("C:\\Nowhere\\x.ini").error(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(detail::resolveHostPath("C:\\Program Files\\Varnlee\\Readme.txt\\x").error(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(detail::resolveHostPath("relative\\x.ini").error(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(detail::resolveHostPath("C:\\" + std::string(300, 'a')).error(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(detail::windowsPathOfHost(pc.host("C:\\Program Files\\Varnlee\\Readme.txt")),
              "C:\\Program Files\\Varnlee\\Readme.txt");
}

TEST(CommandLine, TheTailIsWhatFollowsTheProgramAndItsBlanks) {
    struct Case {
        const char* line;
        const char* tail;
    } cases[] = {
        {"\"C:\\Program Files\\Varnlee\\Tool.exe\" /Launcher", "/Launcher"},
        {"\"C:\\Program Files\\Varnlee\\Tool.exe\" /Set 1 3", "/Set 1 3"},
        {" /uninst /manual", "/uninst /manual"},  // an application name and a command line of switches
        {"C:\\WINDOWS\\Clearout.exe /uninst /manual", "/uninst /manual"},
        {"C:\\Program Files\\Varnlee\\Bakova.exe", "Files\\Varnlee\\Bakova.exe"},  // unquoted, as WinMain sees it
        {"\"C:\\Tool.exe\"/d Wait#Please", "/d Wait#Please"},
        {"Tool.exe \t  spaced  ", "spaced  "},
        {"\"C:\\Unclosed", ""},
    };
    for (const Case& c : cases) {
        ::setenv("QUILLET_COMMAND_LINE", c.line, 1);
        EXPECT_EQ(commandLine(), c.line);
        EXPECT_EQ(commandTail(), c.tail) << c.line;
    }
    ::unsetenv("QUILLET_COMMAND_LINE");
}

TEST(CommandLine, AProgramStartedFromOutsideSeesItsHostArgumentsAndPath) {
    ::unsetenv("QUILLET_COMMAND_LINE");
    ::unsetenv("QUILLET_MODULE_PATH");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(moduleFileName(), self);
    EXPECT_TRUE(commandLine().starts_with(self)) << commandLine();
    EXPECT_EQ(currentPriorityClass(), NORMAL_PRIORITY_CLASS);
}

}  // namespace
}  // namespace win
