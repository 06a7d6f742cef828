#pragma once
// Writing the backup sets' values under a product root as the programs do,
// for the tests of their readers.
//
//   setText(SetKeyPath(kSetTreeRoot, 1), kEnableValue, "YES");   // 3 bytes, no zero
//   setDword(SetKeyPath(kSetTreeRoot, 1), kItemCountValue, 2);

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "win/registry/registry.h"

inline constexpr char kSetTreeRoot[] = "Software\\Varnlee\\Quillet Maxiro\\1.0";

inline void setText(const std::string& key, const char* name, std::string_view text) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setValue(name, win::REG_SZ, win::bytesOf(text)));
}

inline void setDword(const std::string& key, const char* name, win::DWORD value) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setDword(name, value));
}
