/*
 * Turns the callbacks the engine makes into lines of text in one recorder shared by the whole test
 * program, and answers the engine from fields the test set beforehand. A field such as stopListAt
 * that holds n makes the nth call of its kind say stop; its default 0 matches no call, because the
 * count starts at 1. The recorder outlives a single test, so lines and answers stay until reset()
 * is called.
 */
#include "engine/tests/recorder.h"

#include <cstdio>

#include "engine/savelane.h"
#include "win/base/export.h"

namespace savelane::testing {

Recorder& Recorder::get() {
    static Recorder r;
    return r;
}

std::vector<std::string> Recorder::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

}  // namespace savelane::testing

using savelane::testing::Recorder;

QUILLET_EXPORT_C int UPDATE_PROGRESS(int bytes, int verifying) {
    Recorder& r = Recorder::get();
    const int n = ++r.progressCalls;
    r.calls.push_back("progress " + std::to_string(bytes) + " " + std::to_string(verifying));
    // The call is counted and recorded before the hook runs, so the hook finds its own line at the
    // end of calls.
    if (r.onProgress) r.onProgress(n, bytes, verifying);
    return r.cancelAtProgress == n ? 0 : 1;
}

QUILLET_EXPORT_C void UPDATE_BACKUP_PATH(const char* targetRoot, int itemFlags) {
    Recorder::get().calls.push_back(std::string("path ") + targetRoot + " " + std::to_string(itemFlags));
}

QUILLET_EXPORT_C void UPDATE_SET_DISPLAY(int itemFlags) {
    Recorder::get().calls.push_back("set " + std::to_string(itemFlags));
}

QUILLET_EXPORT_C int ADD_LIST_ITEM(const char* sourcePath, const char* backupPath, int itemIndex,
                                   win::FILETIME* lastWrite, double* size, std::uint32_t attributes, int itemFlags,
                                   int itemSet) {
    Recorder& r = Recorder::get();
    // Only numbers and short marks go through this buffer; the paths, whose length has no bound
    // here, are joined as strings below.
    char text[64];
    std::snprintf(text, sizeof text, " %d %s %s %u %d %d", itemIndex, lastWrite ? "time" : "-",
                  size ? std::to_string(std::uint64_t(*size)).c_str() : "-", unsigned(attributes), itemFlags, itemSet);
    r.calls.push_back(std::string("list ") + sourcePath + " " + backupPath + text);
    // The line just pushed counts too, so stopListAt = 1 stops at the first call.
    return r.stopListAt == int(r.callsStartingWith("list ").size()) ? 0 : 1;
}

QUILLET_EXPORT_C int PURGE_PROMPT(std::string* sourcePath, std::string* backupPath, int* cancel) {
    Recorder& r = Recorder::get();
    r.calls.push_back("purge " + *sourcePath + " " + *backupPath);
    *cancel = r.purgeCancelAt == int(r.callsStartingWith("purge ").size()) ? 1 : 0;
    return 1;
}

QUILLET_EXPORT_C int RESTORE_PROMPT(std::string* targetPath, std::string* sourcePath, int* cancel) {
    Recorder& r = Recorder::get();
    r.calls.push_back("restore " + *targetPath + " " + *sourcePath);
    *cancel = r.restoreCancel;
    return r.restoreAnswer;
}
