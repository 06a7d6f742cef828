#pragma once
// The device-record fixture (fixtures/devices.reg) and registry text helpers.

#include <fstream>
#include <sstream>
#include <string>

#include "core/registry_tree.h"
#include "core/tests/installed_machine.h"
#include "win/registry/regfile.h"

inline std::string readFixture(const char* name) {
    std::ifstream in(std::string(QUILLET_CORE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The three device keys of the fixture, in enumeration order.
inline constexpr char kFixtureIde[] = "IDE0";
inline constexpr char kFixture1394[] = "sbp2#qlt&maxiro&lun0#1&2f3e4d5c&0&0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr char kFixtureUsb[] =
    "usbstor#disk&ven_qlt&prod_maxiro#7&1a2b3c&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

inline std::string deviceKeyPath(const InstalledMachine& pc, const char* deviceKey) {
    return pc.key(kDeviceKey) + "\\" + deviceKey;
}

// The \Device subtree as quillet-reg exports it.
inline std::string exportDevices(const InstalledMachine& pc) {
    return win::exportRegistry("HKEY_CURRENT_USER\\" + pc.key(kDeviceKey)).valueOr("(no \\Device key)");
}

// Registry text without its "IDE Setting" values (sealed afresh on every
// write, so compared on their content instead).
inline std::string withoutPasswordValues(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    bool continuing = false;
    while (std::getline(in, line)) {
        const bool skip = continuing || line.starts_with("\"IDE Setting\"=");
        std::string bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.pop_back();
        continuing = skip && !bare.empty() && bare.back() == '\\';
        if (!skip) out += line + "\n";
    }
    return out;
}
