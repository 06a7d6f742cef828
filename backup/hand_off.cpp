/*
 * Moves one-time start marks out of the registry into process memory. TakeHandOff reads the launch
 * value and each set's scheduled mark, then clears them, so a later process does not find them
 * again. From then on the two queries answer from that snapshot; before it, or after
 * ForgetHandOff, they read the registry live.
 */
#include "backup/hand_off.h"

#include <cstring>
#include <optional>
#include <vector>

#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/registry_tree.h"

namespace {

const win::HKEY kUser = win::HKEY_CURRENT_USER;

struct HandOff {
    int launcher = 0;
    std::vector<bool> scheduled;  // by set number - 1
};

// One run per process: what its start took.
std::optional<HandOff> gTaken;

int launcherValue(const std::string& productRoot) {
    char launch[16] = {};
    return ReadRegistryValue(kUser, productRoot.c_str(), kBackupLaunchValue, launch, sizeof launch - 1) &&
                   std::strcmp(launch, kBackupLaunchLauncher) == 0
               ? 1
               : 0;
}

bool markValue(const std::string& setKey) {
    return ReadYesNo(kUser, setKey.c_str(), kScheduledValue, kJobBuilderYesNo);
}

}  // namespace

void TakeHandOff(const std::string& productRoot) {
    HandOff taken;
    taken.launcher = launcherValue(productRoot);
    // Stops at the first absent number: with sets 1, 2 and 4, only 1 and 2 are taken.
    for (int n = 1; SetPresent(productRoot, n, kJobBuilderSets); ++n) {
        const std::string set = SetKeyPath(productRoot, n);
        const bool marked = markValue(set);
        taken.scheduled.push_back(marked);
        if (marked) WriteYesNo(kUser, set.c_str(), kScheduledValue, false);
    }
    DeleteRegistryValue(kUser, productRoot.c_str(), kBackupLaunchValue);
    gTaken = std::move(taken);
}

void ForgetHandOff() { gTaken.reset(); }

int StartedByLauncher(const std::string& productRoot) { return gTaken ? gTaken->launcher : launcherValue(productRoot); }

bool ScheduledMark(const std::string& setKey, int setNumber) {
    if (!gTaken) return markValue(setKey);
    // The range check precedes the index because 0 would wrap around; with two sets taken, 3 gives
    // false.
    return setNumber >= 1 && std::size_t(setNumber) <= gTaken->scheduled.size() &&
           gTaken->scheduled[std::size_t(setNumber) - 1];
}
