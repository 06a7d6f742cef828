#pragma once
// Golden files of the tests: the text must equal the file's bytes.
// QUILLET_UPDATE_GOLDEN=1 rewrites the file instead (review the change
// before committing it).
//
//   expectGoldenFile(log, std::filesystem::path(QUILLET_CORE_GOLDEN) / "run.log");

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline void expectGoldenFile(const std::string& text, const std::filesystem::path& golden) {
    if (const char* update = std::getenv("QUILLET_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(golden, std::ios::binary) << text;
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << "differs from " << golden;
}
