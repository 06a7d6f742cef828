#pragma once
// "\\.\GpdDev" for programs: Tessio on win/'s in-process kernel host, on
// machines whose profile has the port driver, its device (root\Vexil)
// started at each boot with the port resource the registry keeps for it
// (installation.h).
//
//   registerGpdDevice();   // once, at program start
//   auto gpd = win::openDevice("\\\\.\\GpdDev", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);

// False when a port driver is registered already in this process.
bool registerGpdDevice();
