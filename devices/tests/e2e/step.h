#pragma once
// Runs the detection step program (it inherits the machine and its place in
// the program folder) and returns its output, with "exit=N" when it failed.
#include <cstdio>
#include <stdexcept>
#include <string>

inline std::string step(const std::string& args) {
    const std::string command = std::string(QUILLET_DETECT_STEP) + " " + args;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("popen");
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    const int rc = ::pclose(out);
    if (rc != 0) text += "exit=" + std::to_string(rc);
    return text;
}
