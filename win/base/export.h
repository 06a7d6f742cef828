#pragma once
// Symbols a shared library (or a program, for the engine's callbacks) exports
// by name. Everything else is hidden by the build.
#define QUILLET_EXPORT __attribute__((visibility("default")))
#define QUILLET_EXPORT_C extern "C" QUILLET_EXPORT
