// A program in the program folder that uses "Unitor.dll" as the suite's
// programs do: loaded by name, called with its own options record whose
// selected record is the USB drive or, with "card", the PC card addressed by
// port (made here, as detection would), or, with "system", a hostile record:
// a PC card's bits with the system disk's port set.
//
//   UnitorProbe.exe [card|system] <step> [argument]
//   steps: identify, inquiry, set, check, remove, button, read (sector 0), write (sector 2)
//
// Writes one line of what it saw to C:\probe.txt; exit code 0, or 1-3 for a
// setup step that failed, 4 for a missing export.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/options.h"
#include "devices/unitor.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/module/module.h"
#include "win/process/process.h"

namespace {

std::string ataText(const _IDENTIFY& id, int first, int words) {
    std::string s;
    for (int i = first; i < first + words; ++i) {
        s += char(id.Words[i] >> 8);
        s += char(id.Words[i] & 0xFF);
    }
    return std::string(win::trimBlanks(s));
}

const win::Library* unitor = nullptr;

// The export, or the program ends with 4.
template <typename F>
F* need(const char* name) {
    F* f = unitor->get<F>(name);
    if (!f) std::exit(4);
    return f;
}

}  // namespace

int main() {
    std::string tail = win::commandTail();
    // "card <step>": the PC card at 0x180, over the port path.
    const bool card = tail.starts_with("card ");
    if (card) tail = tail.substr(5);
    const bool system = tail.starts_with("system ");
    if (system) tail = tail.substr(7);
    const std::size_t blank = tail.find(' ');
    const std::string step = tail.substr(0, blank);
    std::string argument = blank == std::string::npos ? "" : tail.substr(blank + 1);

    auto loaded = win::Library::load("Unitor.dll");
    if (!loaded) return 1;
    unitor = &*loaded;

    CYRTOptions options;
    DeviceRecord* record = nullptr;
    if (card || system) {
        record = NewDeviceRecord("PCMCIA\\PC_CARD_MANUFACTURER-PCMCIA_ATA-1234\\1");
        record->DeviceNumber = 0x1000 | 0x2000 | DEVICE_DIRECT_PORT | 0x100000;
        record->PortAddress = system ? 0x1F0 : 0x180;
        record->PortAddressAlt = 0x200;
    } else {
        std::string usb;
        for (const std::string& p : win::diskInterfacePaths())
            if (win::findNoCase(p, "usbstor#") != std::string::npos) usb = p;
        if (usb.empty()) return 2;
        record = NewDeviceRecord(usb.c_str());
        record->DeviceNumber = 0x1000 | 0x2000 | DEVICE_USB;
    }
    options.SelectedDeviceRecord = record;

    std::string line;
    if (step == "identify") {
        _IDENTIFY id{};
        const int r = need<ISSUE_INQUIRY_FN>("ISSUE_INQUIRY")(&options, &id, false, -1);
        line = "identify " + std::to_string(r) + " model " + ataText(id, 27, 20) + " firmware " + ataText(id, 23, 4) +
               " capacity " + std::to_string(id.Words[60] | std::uint32_t(id.Words[61]) << 16) + " word1 " +
               std::to_string(id.Words[1]);
    } else if (step == "inquiry") {
        _INQUIRYDATA inquiry{};
        const int r = need<ISSUE_SCSI_INQUIRY_FN>("ISSUE_SCSI_INQUIRY")(&options, &inquiry);
        line = "inquiry " + std::to_string(r) + " vendor " +
               std::string(reinterpret_cast<const char*>(inquiry.Bytes + 8), 8) + " byte40 " +
               std::to_string(inquiry.Bytes[40]);
    } else if (step == "set") {
        line = "set " + std::to_string(need<SET_PASSWORD_FN>("SET_PASSWORD")(&options, argument.data(), 0));
    } else if (step == "check") {
        line = "check " + std::to_string(need<CHECK_PASSWORD_FN>("CHECK_PASSWORD")(&options));
    } else if (step == "remove") {
        line = "remove " + std::to_string(need<REMOVE_PASSWORD_FN>("REMOVE_PASSWORD")(&options, argument.data(), 0));
    } else if (step == "button") {
        line = "button " + std::to_string(need<ISSUE_SCSI_ONE_BUTTON_FN>("ISSUE_SCSI_ONE_BUTTON")(
                               &options, std::atoi(argument.c_str())));
    } else if (step == "read") {
        unsigned char sector[512] = {};
        const int r = need<READ_SECTOR_FN>("READ_SECTOR")(&options, 0, 1, sector, false);
        line = "read " + std::to_string(r) + " ends " + std::to_string(sector[510]) + " " + std::to_string(sector[511]);
    } else if (step == "write") {
        unsigned char sector[512];
        std::memset(sector, 0xE5, sizeof sector);
        line = "write " + std::to_string(need<WRITE_SECTOR_FN>("WRITE_SECTOR")(&options, 2, 1, sector));
    } else {
        line = "unknown step " + step;
    }
    options.SelectedDeviceRecord = nullptr;
    FreeDeviceRecord(record);

    auto out = win::createFile("C:\\probe.txt", win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    if (!out) return 3;
    line += "\n";
    return out->write(line.data(), line.size()) ? 0 : 3;
}
