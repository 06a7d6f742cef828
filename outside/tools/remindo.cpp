/*
 * Hands the process's whole command line to RemindoMain and exits with its answer.
 */
#include "outside/tools/tools.h"
#include "win/process/process.h"

int main() { return RemindoMain(win::commandLine().c_str()); }
