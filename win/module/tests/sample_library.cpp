// A library for the loader's tests, built twice: as "sample" and as "other".
#include <cstdio>

#include "win/base/export.h"

QUILLET_EXPORT_C const char* SAMPLE_NAME() { return SAMPLE_LIBRARY_NAME; }
QUILLET_EXPORT_C int SAMPLE_ADD(int a, int b) { return a + b; }

// Not exported: hidden like everything a library does not name.
extern "C" int sampleInternal(int a) { return std::printf("%d", a); }
