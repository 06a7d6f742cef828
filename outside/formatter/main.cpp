/*
 * Hands the process's command line to FormatraMain and exits with its result.
 */
#include "outside/formatter/formatter.h"
#include "win/process/process.h"

int main() { return FormatraMain(win::commandLine().c_str()); }
