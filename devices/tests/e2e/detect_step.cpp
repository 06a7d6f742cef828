// One step of the device library's end-to-end test, run as a program of the
// suite would run: it binds "Unitor.dll" through the binder, detects afresh
// and prints what it found, then does the step's one I/O call.
//
//   unitor_detect_step detect | set <password> | check | remove <password> | inquiry
//                      | change <old><new> | watch
//
// Output: "present=<0|1> letters=<text> model=<text>" and, for the I/O steps,
// "status=<n>" (inquiry: "button=<byte 40>"). `change` moves a letter through
// the library. `watch` stays running: after its first line it waits for a
// line on its input, then prints the selected drive's letters again and the
// volume labels of both letters as this process sees them now. Exit 2 when
// the library or an export is missing, or a change names no two letters.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "core/device_lib_link.h"
#include "core/options.h"
#include "devices/unitor.h"
#include "win/files/volumes.h"
#include "win/module/module.h"

namespace {

template <typename Fn>
Fn* exportOf(const CDeviceLibLink& link, const char* name) {
    return link.Library ? win::getProc<Fn>(link.Library, name) : nullptr;
}

// The label of a letter's volume, "-" when the letter shows none.
std::string labelOf(char letter) {
    auto info = win::getVolumeInformation(std::string(1, letter) + ":\\");
    return info ? info->label : "-";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "detect";
    char argument[32] = {};  // the password, or the two letters of a change
    if (argc > 2) std::strncpy(argument, argv[2], sizeof argument - 1);
    CYRTOptions* options = GetOptions();
    int status = -1;
    {
        CDeviceLibLink link(options);
        if (!link.Library || !link.IsYrtPresent) return 2;
        const int present = link.Detect(1);
        char letters[260] = {};
        (void)link.GetDriveLetters(letters);
        const DeviceRecord* selected = options->SelectedDeviceRecord;
        std::printf("present=%d letters=%s model=%s\n", present, letters, selected ? selected->DeviceModel : "");
        if (step == "set") {
            auto* set = exportOf<SET_PASSWORD_FN>(link, "SET_PASSWORD");
            if (!set) return 2;
            status = set(options, argument, 0);
        } else if (step == "check") {
            auto* check = exportOf<CHECK_PASSWORD_FN>(link, "CHECK_PASSWORD");
            if (!check) return 2;
            status = check(options);
        } else if (step == "remove") {
            auto* remove = exportOf<REMOVE_PASSWORD_FN>(link, "REMOVE_PASSWORD");
            if (!remove) return 2;
            status = remove(options, argument, 0);
        } else if (step == "change") {
            if (std::strlen(argument) != 2) return 2;
            status = link.ChangeDriveLetter(argument[0], argument[1]);
        } else if (step == "watch") {
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
            char now[260] = {};
            const int got = link.GetDriveLetters(now);
            std::printf("letters=%s got=%d E=%s F=%s\n", now, got, labelOf('E').c_str(), labelOf('F').c_str());
        } else if (step == "inquiry") {
            auto* inquiry = exportOf<ISSUE_SCSI_INQUIRY_FN>(link, "ISSUE_SCSI_INQUIRY");
            if (!inquiry) return 2;
            _INQUIRYDATA data{};
            status = inquiry(options, &data);
            std::printf("button=%d\n", data.Bytes[40]);
        }
        if (status >= 0) std::printf("status=%d\n", status);
        std::fflush(stdout);
    }
    delete options;
    return 0;
}
