#pragma once
// "\\.\ORVINQ" for programs, apart from the device's workings (orvinq.h), so
// suite code can serve the name without seeing the machine.
//
//   outside::registerOrvinqDevice();   // once, before the first open

namespace outside {

// Serves "\\.\ORVINQ" through win::openDevice on the current machine: each
// open that loads is counted as a load, its close as an unload, and its
// requests go to orvinqControl. Programs call it once at start; false when
// the name is registered already.
bool registerOrvinqDevice();

}  // namespace outside
