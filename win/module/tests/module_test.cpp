#include "win/module/module.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/base/export.h"
#include "win/process/process.h"
#include "win/token/token.h"

// Exported by this test program (see CMakeLists.txt), as a program exports
// the callbacks a library looks up in it.
QUILLET_EXPORT_C int MODULE_TEST_CALLBACK(int bytes, int verifying) { return bytes * 10 + verifying; }

namespace win {
namespace {

constexpr const char* kProgram = "C:\\Program Files\\Varnlee Test\\Tests.exe";

class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QUILLET_MODULE_PATH", kProgram, 1);
        ASSERT_TRUE(writeProgramPointer("C:\\Program Files\\Varnlee Test\\Sample.dll", QUILLET_SAMPLE_LIBRARY));
        ASSERT_TRUE(writeProgramPointer("C:\\WINDOWS\\system32\\Sample.dll", QUILLET_OTHER_LIBRARY));
        ASSERT_TRUE(writeProgramPointer("C:\\WINDOWS\\security.dll", QUILLET_OTHER_LIBRARY));
        std::ofstream(pc.host("C:\\Program Files\\Varnlee Test") / "Text.dll") << "not a library\r\n";
    }
    void TearDown() override { ::unsetenv("QUILLET_MODULE_PATH"); }

    static std::string nameOf(HMODULE m) {
        auto* name = getProc<const char*()>(m, "SAMPLE_NAME");
        return name ? name() : "";
    }

    machine::testing::TempMachine pc;
};

TEST_F(Modules, ABareNameIsFoundInTheProgramFolderFirst) {
    auto m = loadLibrary("Sample.dll");
    ASSERT_TRUE(m) << errorName(m.error());
    EXPECT_EQ(nameOf(*m), "sample") << "the program folder comes before the system folder";
    EXPECT_EQ(getModuleFileName(*m).valueOr(""), "C:\\Program Files\\Varnlee Test\\Sample.dll");

    auto fromSystem = loadLibrary("C:\\WINDOWS\\SYSTEM32\\sample.DLL");
    ASSERT_TRUE(fromSystem);
    EXPECT_EQ(nameOf(*fromSystem), "other");

    auto security = loadLibrary("security");  // ".dll" added; found in the Windows folder
    ASSERT_TRUE(security);
    EXPECT_EQ(*security, *fromSystem) << "the same built library is one module";
    for (HMODULE h : {*m, *fromSystem, *security}) EXPECT_TRUE(freeLibrary(h));
}

TEST_F(Modules, LoadingAgainCountsReferencesAndTheLastFreeUnloads) {
    auto a = loadLibrary("Sample.dll");
    auto b = loadLibrary("SAMPLE");  // a loaded module of that file name
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    ASSERT_TRUE(freeLibrary(*a));
    auto* add = getProc<int(int, int)>(*b, "SAMPLE_ADD");
    ASSERT_TRUE(add) << "one reference is left";
    EXPECT_EQ(add(2, 3), 5);
    ASSERT_TRUE(freeLibrary(*b));
    EXPECT_EQ(freeLibrary(nullptr).error(), ERROR_INVALID_HANDLE);
}

TEST_F(Modules, MissingLibrariesAndExportsFailAsOnWindows) {
    struct Case {
        const char* name;
        DWORD error;
    } cases[] = {
        {"Unitor.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\Program Files\\Varnlee Test\\Missing.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\No Folder\\Sample.dll", ERROR_MOD_NOT_FOUND},
        {"..\\Sample.dll", ERROR_MOD_NOT_FOUND},
        {"Text.dll", ERROR_BAD_EXE_FORMAT},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) EXPECT_EQ(loadLibrary(c.name).error(), c.error) << c.name;

    auto loaded = Library::load("Sample.dll");
    ASSERT_TRUE(loaded);
    const Library& sample = *loaded;
    EXPECT_EQ(getProcAddress(sample.handle(), "SAMPLE_MISSING").error(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(getProcAddress(sample.handle(), "sample_add").error(), ERROR_PROC_NOT_FOUND) << "names keep their case";
    EXPECT_EQ(getProcAddress(sample.handle(), "sampleInternal").error(), ERROR_PROC_NOT_FOUND) << "not exported";
    EXPECT_EQ(getProcAddress(sample.handle(), "printf").error(), ERROR_PROC_NOT_FOUND) << "a dependency's symbol";
}

TEST_F(Modules, TheProgramsOwnExportsAreFoundThroughItsFileName) {
    auto path = getModuleFileName(getModuleHandle());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, kProgram);
    EXPECT_EQ(getModuleFileName(nullptr).valueOr(""), kProgram);

    auto caller = loadLibrary(*path);
    ASSERT_TRUE(caller) << errorName(caller.error());
    EXPECT_EQ(*caller, getModuleHandle());
    auto* callback = getProc<int(int, int)>(*caller, "MODULE_TEST_CALLBACK");
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback(4, 1), 41);
    EXPECT_EQ(getProc<int(int, int)>(*caller, "PURGE_PROMPT"), nullptr);
    EXPECT_EQ(lastError(), ERROR_PROC_NOT_FOUND);
    for (const char* absent : {"UPDATE_PROGRESS", "main", "malloc"})
        EXPECT_EQ(getProcAddress(*caller, absent).error(), ERROR_PROC_NOT_FOUND) << absent;
    EXPECT_TRUE(freeLibrary(*caller));
    EXPECT_TRUE(getProcAddress(getModuleHandle(), "MODULE_TEST_CALLBACK")) << "the program stays loaded";
}

TEST_F(Modules, ALoadedLibrarySharesTheProgramsModulesAndPlatformState) {
    ASSERT_TRUE(writeProgramPointer("C:\\Program Files\\Varnlee Test\\Copy.dll", QUILLET_COPY_LIBRARY));
    auto copy = Library::load("Copy.dll");
    ASSERT_TRUE(copy) << errorName(copy.error());
    auto sample = Library::load("Sample.dll");
    ASSERT_TRUE(sample);
    auto* callBack = copy->get<int(HMODULE, int)>("COPY_CALL_BACK");
    auto* add = copy->get<int(HMODULE, int, int)>("COPY_ADD");
    ASSERT_TRUE(callBack && add);
    EXPECT_EQ(callBack(getModuleHandle(), 4), 41) << "the program, by its file name and its exports";
    EXPECT_EQ(add(sample->handle(), 2, 3), 5) << "a library the program loaded";
    int notAModule = 0;
    EXPECT_EQ(add(reinterpret_cast<HMODULE>(&notAModule), 2, 3), -1) << "no module at all";

    auto* sees = copy->get<int()>("COPY_SEES_STATE");
    ASSERT_TRUE(sees);
    ASSERT_TRUE(enablePrivilege(Privilege::Security));
    setLastError(4242);
    EXPECT_EQ(sees(), 1 | 2 | 4 | 8) << "clock, privileges, last error and machine are the program's";
    disableAllPrivileges();
}

}  // namespace
}  // namespace win
