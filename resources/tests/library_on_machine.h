#pragma once
// A built resource library installed on a fresh machine and loaded by its
// full Windows path, as the suite loads it, for the whole test suite.

#include <gtest/gtest.h>

#include <memory>

#include "testbed/testing/temp_machine.h"
#include "win/module/module.h"
#include "win/process/process.h"

namespace resources::testing {

class LibraryOnMachine {
public:
    explicit LibraryOnMachine(const char* hostBinary) : pc_(std::make_unique<machine::testing::TempMachine>()) {
        const char* path = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\resources.dll";
        EXPECT_TRUE(win::writeProgramPointer(path, hostBinary));
        auto m = win::loadLibrary(path);
        EXPECT_TRUE(m) << win::errorName(m.error());
        module_ = m.valueOr(nullptr);
    }
    ~LibraryOnMachine() {
        if (module_) (void)win::freeLibrary(module_);
    }
    LibraryOnMachine(const LibraryOnMachine&) = delete;
    LibraryOnMachine& operator=(const LibraryOnMachine&) = delete;

    win::HMODULE handle() const { return module_; }

private:
    std::unique_ptr<machine::testing::TempMachine> pc_;
    win::HMODULE module_ = nullptr;
};

}  // namespace resources::testing
