// Settavo: the settings program; the main sheet, then the program ends.
#include "settings/settings_app.h"

int main() {
    CSettingsApp app;
    return win::runApplication(app);
}
