/*
 * Sets up and tears down the state that one settings test works on, and gives it short ways to
 * write and read that machine's registry and files. The writers assert success, while the readers
 * turn a missing value into an empty string or 0, so a test that must tell missing from empty asks
 * exists. To compare a whole save, exported gives the product key as text and golden gives the
 * expected text.
 */
#include "settings/tests/support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/launcher_commands.h"
#include "core/local_time.h"
#include "core/shell_icon_list.h"
#include "settings/set_model.h"
#include "win/files/files.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"

SettingsTest::SettingsTest(const char* templateName) : pc(templateName) {
    ::setenv("QUILLET_MODULE_PATH", (pc.programFolder() + "Settavo.exe").c_str(), 1);
    (void)GetOptions();  // as the program's start: the resource library becomes current
}

SettingsTest::~SettingsTest() {
    // The body of a destructor runs before the members are destroyed, so pc is still there while
    // these globals are released.
    FreeBackupSets();
    FreeShellIconList();
    delete GetOptions();
}

void SettingsTest::writeSets(std::vector<BackupSetRecord> sets) {
    win::SYSTEMTIME at{};
    at.wYear = 2026;
    at.wMonth = 3;
    at.wDay = 2;
    at.wHour = 9;
    SaveBackupSets(root(), sets, at);
}

void SettingsTest::setText(const std::string& key, const char* name, const std::string& text) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setValue(name, win::REG_SZ, win::bytesOf(text)));
}

void SettingsTest::setDword(const std::string& key, const char* name, std::uint32_t value) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setDword(name, value));
}

std::string SettingsTest::text(const std::string& key, const char* name) {
    char buffer[1024] = {};
    // One byte is held back so that a value stored without a terminating zero still ends in the
    // zeros of the buffer.
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, buffer, sizeof buffer - 1)) return {};
    return buffer;
}

std::uint32_t SettingsTest::dword(const std::string& key, const char* name) {
    win::DWORD value = 0;
    ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, &value, sizeof value);
    return value;
}

bool SettingsTest::exists(const std::string& key, const char* name) {
    auto opened = win::openKey(win::HKEY_CURRENT_USER, key);
    if (!opened) return false;
    if (!name) return true;
    char buffer[1024];
    return ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, buffer, sizeof buffer) != 0;
}

void SettingsTest::file(const std::string& path, const std::string& content) {
    const std::size_t slash = path.rfind('\\');
    // Creates each parent folder in turn: for C:\Data\Mail\m.txt the search from 3 finds the
    // backslashes at 7 and 12 and makes C:\Data, then C:\Data\Mail. The result is dropped because
    // a folder may exist already; a real failure shows in the createFile below.
    for (std::size_t i = path.find('\\', 3); i != std::string::npos && i <= slash; i = path.find('\\', i + 1))
        (void)win::createDirectory(path.substr(0, i));
    auto f = win::createFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(f) << path;
    ASSERT_TRUE(f->write(content.data(), content.size()));
}

bool SettingsTest::fileExists(const std::string& path) { return bool(win::getFileAttributes(path)); }

std::string SettingsTest::exported() {
    std::string text = win::exportRegistry("HKEY_CURRENT_USER\\" + root()).valueOr("<none>");
    // The save's time and the lists' geometry are not what these files check.
    std::istringstream in(text);
    std::string line, out;
    bool skipping = false;
    while (std::getline(in, line)) {
        // Each key's header line decides anew, and a skipped key loses its header as well as its
        // values.
        if (!line.empty() && line[0] == '[')
            skipping = line.find("\\Modification]") != std::string::npos || line.find("\\Misc]") != std::string::npos;
        if (!skipping) out += line + "\n";
    }
    return out;
}

std::string SettingsTest::golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(QUILLET_SETTINGS_FIXTURES) + "/" + name;
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // rewritten file. A file that can't be opened reads as an empty string.
    if (std::getenv("QUILLET_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
