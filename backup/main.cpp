// Bakova: one backup run, then the program ends.
#include "backup/backup_app.h"
#include "win/process/process.h"

int main() {
    if (!win::startedOnMachine("Bakova")) return win::kNotOnMachineExit;
    CBackupApp app;
    return win::runApplication(app);
}
