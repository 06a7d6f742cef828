/*
 * Registers DriverEntry as the GpdDev port driver, returning the host's answer.
 */
#include "driver/gpd_device.h"

#include "driver/installation.h"
#include "driver/tessio.h"

bool registerGpdDevice() { return win::registerPortDriver({"Tessio", "GpdDev", DriverEntry, kTessioDevice}); }
