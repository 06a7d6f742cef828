/*
 * Runs the shared naming box under the name Drivetest.
 */
#include "outside/tools/tools.h"

int main() { return NamingBoxMain("Drivetest"); }
