#pragma once
// Golden files of the backup program's tests (backup/tests/golden):
// QUILLET_UPDATE_GOLDEN=1 rewrites them, to be reviewed before committing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline void expectGolden(const std::string& text, const std::string& name) {
    const std::filesystem::path golden = std::filesystem::path(QUILLET_BACKUP_GOLDEN) / name;
    if (const char* update = std::getenv("QUILLET_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(golden, std::ios::binary) << text;
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << "differs from " << golden;
}
