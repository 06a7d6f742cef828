// "Unitor.dll" as the programs meet it: a program in the program folder of an
// M1 machine loads it by name, one process per step, while the drive is
// rebooted and pressed from outside with the machine tool.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/tests/installed_machine.h"
#include "machine/hardware.h"
#include "win/process/process.h"

namespace {

int runTool(std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The pointers refer to the child's own copy of args, and execv needs the closing null. It
        // returns only on failure; _exit then ends the child with 127 without running the test
        // process's exit handlers.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // The result is -1 when fork or waitpid fails or a signal ended the tool, so it cannot be
    // mistaken for an exit code.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct UnitorLibrary : ::testing::Test {
    explicit UnitorLibrary(const char* templateName = "m1")
        : pc(templateName), program(pc.programFolder() + "UnitorProbe.exe") {
        EXPECT_TRUE(win::writeProgramPointer(program, QUILLET_UNITOR_PROBE));
    }

    // Runs one step of the probe program; the line it wrote.
    std::string step(const std::string& args) {
        const std::string commandLine = "\"" + program + "\" " + args;
        auto p = win::createProcess(nullptr, commandLine.c_str());
        if (!p) return "not started: " + win::errorName(p.error());
        // The probe writes its file as its last act, so the file is read only after the process
        // has ended. A nonzero exit code returns earlier, which keeps a line left by a previous
        // step from passing as this one's.
        win::waitForSingleObject(*p, win::INFINITE);
        const win::DWORD code = p->exitCode().valueOr(99);
        if (code) return "failed with " + std::to_string(code);
        std::ifstream in(pc.pc().host("C:\\probe.txt"));
        std::string line;
        std::getline(in, line);
        return line;
    }
    int tool(const std::string& command, const std::string& disk = "") {
        std::vector<std::string> args{QUILLET_MACHINE_TOOL, command};
        if (!disk.empty()) args.push_back(disk);
        return runTool(args);
    }

    // Must stay declared before program, whose initializer calls pc.programFolder(): members are
    // built in the order of declaration.
    InstalledMachine pc;
    std::string program;
};

TEST_F(UnitorLibrary, TheUsbDrivesIdentityPasswordAndButtonThroughTheLoadedLibrary) {
    // 268435455 is 0x0FFFFFFF, the highest sector count that words 60 and 61 report for 28-bit
    // addressing, so a larger drive shows this value too.
    EXPECT_EQ(step("identify"), "identify 1 model ST3200822A firmware 3.AA capacity 268435455 word1 16383");
    // The probe prints eight bytes from offset 8, which cuts the model ST3200822A to ST320082.
    EXPECT_EQ(step("inquiry"), "inquiry 1 vendor ST320082 byte40 0");

    EXPECT_EQ(step("set Sesame"), "set 2");
    ASSERT_EQ(tool("reboot"), 0);
    EXPECT_EQ(step("check"), "check 3") << "locked at power-on";
    // Four wrong passwords leave the drive locked (3) and the fifth uses up the attempts (4).
    // After that even the right password needs a power cycle first, hence the reboot before it is
    // tried.
    for (const char* expected : {"remove 3", "remove 3", "remove 3", "remove 3", "remove 4"})
        EXPECT_EQ(step("remove wrong"), expected);
    ASSERT_EQ(tool("reboot"), 0);
    EXPECT_EQ(step("remove Sesame"), "remove 1");
    EXPECT_EQ(step("check"), "check 1");

    // No program of the suite runs to take it: the probe does, later.
    ASSERT_EQ(runTool({QUILLET_MACHINE_TOOL, "press", "backup", "--wait", "0"}), 0);
    EXPECT_EQ(step("inquiry"), "inquiry 1 vendor ST320082 byte40 1");
    EXPECT_EQ(step("button 1"), "button 1");
    EXPECT_EQ(step("button 0"), "button 1");
    // The single press must be counted, taken and rearmed once each; the inquiry at the end then
    // finds byte 40 back at 0.
    const auto button = pc.pc().machine().hardware().disk("backup")->button;
    EXPECT_EQ(button.presses, 1u);
    EXPECT_EQ(button.taken, 1u);
    EXPECT_EQ(button.rearmed, 1u);
    EXPECT_EQ(step("inquiry"), "inquiry 1 vendor ST320082 byte40 0");
}

struct UnitorLibraryOnM3 : UnitorLibrary {
    UnitorLibraryOnM3() : UnitorLibrary("m3") {}
};

TEST_F(UnitorLibraryOnM3, ThePcCardsIdentityAndPasswordOverThePortPath) {
    EXPECT_EQ(step("card identify"),
              "identify 1 model PCMCIA ATA CARD 512MB firmware V1.02 capacity 1000944 word1 16383");
    EXPECT_EQ(step("card set Sesame"), "set 2");
    ASSERT_EQ(tool("reboot"), 0);
    EXPECT_EQ(step("card check"), "check 3") << "locked at power-on";
    // One wrong try stays below the limit of five, so the right password is accepted next without
    // a reboot.
    EXPECT_EQ(step("card remove wrong"), "remove 3") << "refused, and still reported";
    EXPECT_EQ(step("card remove Sesame"), "remove 1");
    EXPECT_TRUE(pc.pc().machine().hardware().disk("card")->security.enabled == false);
}

TEST_F(UnitorLibraryOnM3, ARecordWithTheSystemDisksPortSetReachesNothing) {
    machine::Hardware& hw = pc.pc().machine().hardware();
    auto sector2 = [&] {
        std::ifstream in(hw.imageFile("system"), std::ios::binary);
        std::string s(512, '\0');
        in.seekg(2 * 512);
        in.read(s.data(), 512);
        return s;
    };
    const std::string before = sector2();
    hw.setAccessLog(true);
    // Only the first 11 characters, "identify 0 ", are compared; the rest is text made from an
    // identify buffer that was not filled.
    EXPECT_EQ(step("system identify").substr(0, 11), "identify 0 ");
    // The probe's buffer starts as zeros. Had the boot sector been read, its signature would show
    // as 85 170.
    EXPECT_EQ(step("system read"), "read 0 ends 0 0");
    // 9000 is WRITE_NO_PORT_PATH, which differs from the general WRITE_FAILED, 9007.
    EXPECT_EQ(step("system write"), "write 9000") << "no port set it may drive";
    EXPECT_EQ(step("system set Sesame"), "set 0");
    EXPECT_EQ(step("system remove Sesame"), "remove 0");
    EXPECT_EQ(sector2(), before);
    EXPECT_FALSE(hw.disk("system")->security.enabled);
    std::ifstream log(hw.accessLogFile());
    // The prefix matches every port from 0x1F0 to 0x1F7, so even a status read on that channel
    // would fail the test.
    for (std::string line; std::getline(log, line);)
        EXPECT_EQ(line.find(" 0x1F"), std::string::npos) << "the system disk's channel: " << line;
}

}  // namespace
