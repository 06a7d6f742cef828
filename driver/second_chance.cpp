#include "driver/second_chance.h"

// Nothing to stage yet: the copier's list reader and file copy come with
// the kernel file calls.
void CopySecondChanceFiles() {}
