#pragma once
// Inside the engine: the one place that reads the caller's options record
// and log writer (the application core's types) into what the run needs.

#include "engine/src/engine_run.h"

namespace savelane {

RunEnv MakeRunEnv(CYRTOptions* options, CBackupLog* log);

}  // namespace savelane
