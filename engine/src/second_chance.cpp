// The second-chance list: files the run could not read, for the port I/O
// driver to copy into the staging folders at the next boot.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/src/file_ops.h"
#include "engine/src/item_paths.h"
#include "engine/src/log_entries.h"
#include "engine/src/purge_and_second_chance.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

namespace savelane {

namespace {

// What the boot-time copier reads of a record: the line after the letter, up
// to its carriage return, in a 128-character buffer; a '$' is the end of the
// list; the path below the volume starts after the line's third backslash.
constexpr std::size_t kCopierLine = 128;

// Why the copier could not take the record of `device` + `below`, or "".
std::string_view unreadable(std::string_view device, std::string_view below) {
    if (device.find('$') != std::string_view::npos || below.find('$') != std::string_view::npos)
        return "its path holds '$', which ends the list for the boot-time copier";
    if (device.size() + below.size() > kCopierLine)
        return "its record is longer than the 128 characters the boot-time copier reads";
    if (below.find_first_of("\r\n") != std::string_view::npos) return "its path holds a line end";
    std::size_t backslashes = 0;
    for (const char c : device) backslashes += c == '\\' ? 1 : 0;
    if (backslashes != 2) return "the device name of its drive is not of the form \\Device\\Name";
    return {};
}

std::string failedWith(std::string_view what, win::DWORD error) {
    char code[16];
    std::snprintf(code, sizeof code, "%04u", unsigned(error));
    return std::string(what) + ", error " + code;
}

// What comes before a record so that it starts a line: nothing after a line
// end, the rest of one after a record cut short at its carriage return.
std::string_view lineStart(win::File& list) {
    auto size = list.size();
    if (!size || *size == 0 || !list.seek(-1, win::FILE_END)) return {};
    char last = 0;
    auto got = list.read(&last, 1);
    if (!got || *got != 1 || last == '\n') return {};
    return last == '\r' ? "\n" : "\r\n";
}

}  // namespace

void AddToSecondChanceList(CEngineRun& run, std::string_view path) {
    const RunEnv& env = run.env;
    if (env.runBackground || !env.residentTransfer) return;
    // The limit in 64 bits: 4096 MB is 4 GiB, not 0.
    const double limit = double(std::uint64_t(env.resFileTotal) * 1'048'576ull);
    if (!(double(run.Stats->FailedBytes) < limit)) return;
    if (path.size() < 4 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return;
    const char letter = path[0];
    auto device = win::queryDosDevice(std::string(1, letter) + ":");
    if (!device || device->empty() || device->size() > 127) return;
    const std::string_view below = path.substr(2);  // "\data\a.txt"
    if (const std::string_view why = unreadable(*device, below); !why.empty()) {
        WriteSecondChanceSkipped(run, path, why);
        return;
    }

    // The staging folder the copier writes the file into; it does not make it.
    const std::string root = win::getWindowsDirectory() + "\\Quillet\\";
    const std::string staging = root + letter + std::string(UpToLastBackslash(below));
    const auto folders = run.Stats->Folders;  // not folders of the backup
    const int made = CreateFolderChain(run, staging, {}, false);
    run.Stats->Folders = folders;
    if (!made) {
        WriteSecondChanceSkipped(run, path, failedWith("its staging folder cannot be made", win::lastError()));
        return;
    }

    auto list =
        win::createFile(root + env.secondChanceList, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
    const auto notWritten = [&](win::DWORD error) {
        WriteSecondChanceSkipped(run, path, failedWith(env.secondChanceList + " cannot be written", error));
    };
    if (!list) return notWritten(list.error());
    const std::string record =
        std::string(lineStart(*list)) + std::string(1, letter) + *device + std::string(below) + "\r\n";
    if (!list->seek(0, win::FILE_END)) return notWritten(win::lastError());
    if (auto wrote = list->write(record.data(), record.size()); !wrote) notWritten(wrote.error());
}

}  // namespace savelane
