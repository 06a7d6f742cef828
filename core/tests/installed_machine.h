#pragma once
// A fresh machine with the built suite installed, on which the running test
// is the backup program in the program folder (so "resources.dll" and
// "security" are found there, as the suite finds them).
//
//   InstalledMachine pc;                      // "xp" unless told otherwise
//   CYRTOptions options;                      // loads resources.dll from the program folder
//   pc.productKey();                          // "Software\Varnlee\Quillet Maxiro\1.0"

#include <string>
#include <string_view>

#include "testbed/suite_install.h"
#include "testbed/testing/temp_machine.h"

class InstalledMachine {
public:
    explicit InstalledMachine(std::string_view templateName = "xp", bool install = true);
    ~InstalledMachine();
    InstalledMachine(const InstalledMachine&) = delete;
    InstalledMachine& operator=(const InstalledMachine&) = delete;

    machine::testing::TempMachine& pc() { return pc_; }
    const machine::SuiteInstallResult& suite() const { return suite_; }
    const std::string& programFolder() const { return suite_.programFolder; }
    const std::string& productKey() const { return suite_.productKey; }
    // The product key plus a subkey: productKey() + "\Settings".
    std::string key(std::string_view subkey) const { return suite_.productKey + std::string(subkey); }

private:
    machine::testing::TempMachine pc_;
    machine::SuiteInstallResult suite_;
    std::string previousModulePath_;
    bool hadModulePath_ = false;
};
