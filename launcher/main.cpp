/*
 * Hands control to LauncherMain only if startedOnMachine succeeds for this process.
 */
#include "launcher/launcher.h"
#include "win/process/process.h"

int main() {
    if (!win::startedOnMachine("launcher")) return win::kNotOnMachineExit;
    return LauncherMain();
}
