#include "engine/src/part2_hooks.h"

namespace savelane {

void AddToSecondChanceList(CEngineRun&, std::string_view) {}

win::DWORD BuildPurgeListBody(CEngineRun&, int, int) { return win::ERROR_CALL_NOT_IMPLEMENTED; }

win::DWORD VersionedPurgeBody(CEngineRun&) { return win::ERROR_CALL_NOT_IMPLEMENTED; }

}  // namespace savelane
