// Bakova: one backup run, then the program ends.
#include "backup/backup_app.h"

int main() {
    CBackupApp app;
    return win::runApplication(app);
}
