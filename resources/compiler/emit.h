#pragma once
// Writing a checked resource set as C++: constant tables in the layout of
// win/res/table.h and the one exported function that returns them.
//
//   std::string cpp = rc::emitCpp(compiler.resources(), {"core.qrc"});

#include <string>
#include <vector>

#include "resources/compiler/source.h"

namespace rc {

// `sources` only name the inputs in the generated file's header comment.
std::string emitCpp(const ResourceSet& set, const std::vector<std::string>& sources);

// A depfile line for the build: "<output>: <input> <input> ...".
std::string depfile(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace rc
