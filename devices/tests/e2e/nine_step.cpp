// One step of the Windows 9x end-to-end test, run as a program of the suite
// would run: its options and the stored device record from the registry, the
// binder for the letters, the I/O exports of the same "Unitor.dll".
//
//   unitor_nine_step letters | change <letter> | inquiry | button <0|1> | mbr | write
//                    | set <password> | check | remove <password>
//
// Prints one line of what it saw; exit 2 when the library, an export or the
// selected record is missing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/device_lib_link.h"
#include "core/options.h"
#include "devices/unitor.h"
#include "win/module/module.h"

namespace {

// The export, or the program ends with 2.
template <typename Fn>
Fn* need(win::HMODULE library, const char* name) {
    Fn* f = win::getProc<Fn>(library, name);
    if (!f) std::exit(2);
    return f;
}

int run(CYRTOptions* options, const std::string& step, std::string argument) {
    CDeviceLibLink link(options);
    DeviceRecord* record = options->SelectedDeviceRecord;
    if (!link.Library || !record) {
        std::printf("missing %s\n", link.Library ? "the selected record" : "Unitor.dll");
        return 2;
    }
    unsigned char sector[512] = {};
    if (step == "letters") {
        char letters[260] = {};
        const int r = link.GetDriveLetters(letters);
        std::printf("letters=%d %s\n", r, letters);
    } else if (step == "change") {
        std::printf("change=%d\n", link.ChangeDriveLetter(record->DriveLetters[0], argument[0]));
    } else if (step == "inquiry") {
        _INQUIRYDATA data{};
        const int r = need<ISSUE_SCSI_INQUIRY_FN>(link.Library, "ISSUE_SCSI_INQUIRY")(options, &data);
        std::printf("inquiry=%d byte40=%d\n", r, data.Bytes[40]);
    } else if (step == "button") {
        std::printf("button=%d\n", need<ISSUE_SCSI_ONE_BUTTON_FN>(link.Library, "ISSUE_SCSI_ONE_BUTTON")(
                                       options, std::atoi(argument.c_str())));
    } else if (step == "mbr") {
        const int r = need<READ_SECTOR_FN>(link.Library, "READ_SECTOR")(options, 0, 1, sector, true);
        const unsigned signature = sector[440] | sector[441] << 8 | sector[442] << 16 | unsigned(sector[443]) << 24;
        std::printf("mbr=%d signature=%08X\n", r, signature);
    } else if (step == "write") {
        for (unsigned i = 0; i < sizeof sector; ++i) sector[i] = static_cast<unsigned char>(i ^ 0x5A);
        std::printf("write=%d\n", need<WRITE_SECTOR_FN>(link.Library, "WRITE_SECTOR")(options, 9, 1, sector));
    } else if (step == "set") {
        std::printf("set=%d\n", need<SET_PASSWORD_FN>(link.Library, "SET_PASSWORD")(options, argument.data(), 0));
    } else if (step == "check") {
        std::printf("check=%d\n", need<CHECK_PASSWORD_FN>(link.Library, "CHECK_PASSWORD")(options));
    } else if (step == "remove") {
        std::printf("remove=%d\n",
                    need<REMOVE_PASSWORD_FN>(link.Library, "REMOVE_PASSWORD")(options, argument.data(), 0));
    } else {
        std::printf("unknown step %s\n", step.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "letters";
    const std::string argument = argc > 2 ? argv[2] : "";
    CYRTOptions* options = GetOptions();
    options->LoadDevices();
    const int result = run(options, step, argument);
    std::fflush(stdout);
    delete options;
    return result;
}
