#pragma once
// What the settings program's tests share: a machine with the suite
// installed on which the test is Settavo in the program folder, the set
// model freed between tests, a launcher window that records what it is
// sent, and readers of the registry.
//
//   class PageTest : public SettingsTest {};
//   writeSets({{.SetName = "Docs", .Items = {{"C:\\Docs\\*.*", "E:\\My Backup\\"}}}});
//   LoadBackupSets();
//   EXPECT_EQ(exported(), golden("new_set.reg"));

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/backup_sets.h"
#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "core/tests/launcher_recorder.h"
#include "win/msg/messages.h"

class SettingsTest : public ::testing::Test {
protected:
    explicit SettingsTest(const char* templateName = "xp");
    ~SettingsTest() override;

    std::string root() const { return pc.productKey(); }
    CYRTOptions* options() { return GetOptions(); }
    // The sets as the settings program saves them (core's writer), at a fixed time.
    void writeSets(std::vector<BackupSetRecord> sets);
    void setText(const std::string& key, const char* name, const std::string& text);  // no zero
    void setDword(const std::string& key, const char* name, std::uint32_t value);
    std::string text(const std::string& key, const char* name);     // "" when missing
    std::uint32_t dword(const std::string& key, const char* name);  // 0 when missing
    bool exists(const std::string& key, const char* name = nullptr);
    // Files of the machine (Windows paths).
    void file(const std::string& path, const std::string& content);
    bool fileExists(const std::string& path);
    // The product key exported as quillet-reg does, without the Modification
    // subkeys' values (the time of the save) and the \Misc key.
    std::string exported();
    // A golden file of tests/fixtures; QUILLET_UPDATE_GOLDEN=1 rewrites it from `actual`.
    std::string golden(const std::string& name, const std::string& actual);

    InstalledMachine pc;
};
