#include "driver/gpd_device.h"

#include "driver/tessio.h"

bool registerGpdDevice() {
    return win::registerPortDriver({"Tessio", "GpdDev", DriverEntry, win::CmResources::port(0x1F0, 8)});
}
