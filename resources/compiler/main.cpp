// quillet-rc: compiles resource sources (.qrc) into a C++ file that a module
// links in. Fails with "file:line: error: ..." messages when a source is
// malformed or breaks a rule (see resources/README.md).
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "resources/compiler/emit.h"
#include "resources/compiler/source.h"

namespace {

bool write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Compiles resource sources into a C++ resource table."};
    std::string output, depfile;
    std::vector<std::string> sources;
    app.add_option("-o,--output", output, "C++ file to write")->required();
    app.add_option("--depfile", depfile, "Makefile-style list of every file read, for the build");
    app.add_option("sources", sources, "resource sources (.qrc)")->required();
    CLI11_PARSE(app, argc, argv);

    rc::Compiler compiler;
    for (const auto& s : sources) compiler.addFile(s);
    compiler.finish();
    if (!compiler.ok()) {
        for (const auto& e : compiler.errors()) std::cerr << e.text() << '\n';
        if (compiler.errors().size() >= rc::Compiler::kMaxErrors) std::cerr << "quillet-rc: too many errors\n";
        return 1;
    }
    if (!write(output, rc::emitCpp(compiler.resources(), sources))) {
        std::cerr << "quillet-rc: cannot write " << output << '\n';
        return 1;
    }
    if (!depfile.empty() && !write(depfile, rc::depfile(output, compiler.inputs()))) {
        std::cerr << "quillet-rc: cannot write " << depfile << '\n';
        return 1;
    }
    return 0;
}
