// Every #include of the tree against the layers of cmake/layers.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/layers/layer_rules.h"

namespace layers {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Rules::Parsed<Rules> projectRules() { return Rules::parse(readText(QUILLET_LAYERS_FILE), "cmake/layers.txt"); }

struct Include {
    std::string file;  // relative to the root
    int line = 0;
    std::string header;
};

bool isSource(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".h" || e == ".hpp" || e == ".c" || e == ".cc" || e == ".cpp";
}

// The header an #include line names, with whether it was in quotes; empty
// for other lines.
std::pair<std::string, bool> includedBy(std::string_view line) {
    const std::size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string_view::npos || line[hash] != '#') return {};
    line.remove_prefix(hash + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with("include")) return {};
    line.remove_prefix(7);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.empty() || (line[0] != '"' && line[0] != '<')) return {};
    const std::size_t close = line.find(line[0] == '"' ? '"' : '>', 1);
    if (close == std::string_view::npos) return {};
    return {std::string(line.substr(1, close - 1)), line[0] == '"'};
}

// The includes of the tree's C and C++ files that name a file by its path
// from the root: a quoted name found beside the including file is that
// folder's own, and an angled one outside every layer is a library's. Build
// folders and hidden folders at the top are left out.
std::vector<Include> includesOf(const fs::path& root, const Rules& rules) {
    std::vector<Include> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.starts_with(".") || (it.depth() == 0 && name.starts_with("build")))) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !isSource(it->path())) continue;
        const std::string file = it->path().lexically_relative(root).generic_string();
        std::istringstream text(readText(it->path()));
        int number = 0;
        for (std::string line; std::getline(text, line);) {
            ++number;
            const auto [header, quoted] = includedBy(line);
            if (header.empty()) continue;
            if (quoted && fs::exists(it->path().parent_path() / header)) continue;
            if (!quoted && !rules.layerOf(header)) continue;
            out.push_back({file, number, header});
        }
    }
    return out;
}

TEST(Layers, EveryIncludeOfTheTreeKeepsToTheLayers) {
    const auto rules = projectRules();
    ASSERT_EQ(rules.error, "");
    const std::vector<Include> includes = includesOf(QUILLET_SOURCE_DIR, rules.value);
    ASSERT_GT(includes.size(), 500u) << "the walk missed the tree";
    std::string found;
    for (const Include& i : includes)
        if (auto why = rules.value.check(i.file, i.header))
            found += i.file + ":" + std::to_string(i.line) + ": #include \"" + i.header + "\": " + *why + "\n";
    EXPECT_EQ(found, "");
}

TEST(Layers, AnIncludeAcrossALayerOrIntoAPrivateHeaderIsRefused) {
    const auto rules = projectRules();
    ASSERT_EQ(rules.error, "");
    const struct {
        const char* file;
        const char* header;
        const char* why;  // "" when allowed
    } cases[] = {
        {"engine/src/scan.cpp", "machine/machine.h",
         "the libraries layer uses base, core, platform, stand-ins, not machine"},
        {"core/local_time.cpp", "machine/machine.h", "the core layer uses base, platform, stand-ins, not machine"},
        {"machine/faults.cpp", "win/files/files.h", "the machine layer uses base, not platform"},
        {"machine/faults.cpp", "win/base/error.h", ""},
        {"win/msg/window.cpp", "core/options.h", "the platform layer uses base, machine, not core"},
        {"win/ini/ini.cpp", "win/files/host.h", "host.h is private to win/files/"},
        {"win/process/process.cpp", "win/files/host_path.h", ""},
        {"core/options.cpp", "win/files/host_path.h", "host_path.h is internal to the platform layer's modules"},
        {"testbed/tool/quillet_machine.cpp", "win/process/suite_registry.h", ""},  // the tools drive the platform
        {"testbed/tool/quillet_machine.cpp", "win/files/host.h", "host.h is private to win/files/"},
        {"win/files/host.cpp", "machine/hardware_state.h", "hardware_state.h is private to machine/"},
        {"bench/engine_run.cpp", "engine/src/scan.h", "src/scan.h is private to engine/"},
        {"engine/src/scan.cpp", "engine/src/scan.h", ""},
        {"core/options.cpp", "core/message_box.h", ""},
        {"engine/src/core_link.cpp", "core/message_box.h", "message_box.h is private to core/"},
        // Tests stand above every layer, but keep out of other modules' own headers.
        {"engine/tests/copy_test.cpp", "machine/faults.h", ""},
        {"win/files/tests/names_test.cpp", "win/files/names.h", ""},
        {"win/ini/tests/ini_test.cpp", "win/files/names.h", "names.h is private to win/files/"},
        {"engine/tests/fixture.h", "core/tests/installed_machine.h", ""},
        {"core/options.cpp", "testbed/testing/temp_machine.h", "only test code includes test code"},
        {"win/ui/dialog.cpp", "win/ui/testing/driver.h", "only test code includes test code"},
        // A module inside another's folder keeps to the outer one's public headers.
        {"win/ui/screen/views.cpp", "win/ui/controls.h", ""},
        {"win/ui/screen/views.cpp", "win/ui/model.h", "model.h is private to win/ui/"},
        {"win/ui/model.h", "win/ui/screen/views.h", "views.h is private to win/ui/screen/"},
        // A new module of a known folder is its layer's until it has a line; a new folder is refused.
        {"win/shell/shell.cpp", "win/files/files.h", ""},
        {"gadgets/gadget.cpp", "win/base/error.h", "gadgets/ is in no layer (cmake/layers.txt)"},
        {"core/options.cpp", "gadgets/gadget.h", "gadgets/ is in no layer (cmake/layers.txt)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules.value.check(c.file, c.header).value_or(""), c.why) << c.file << " -> " << c.header;
}

TEST(Layers, UnsoundRulesNameTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"layer a x\nlayer b y uses c\n", "t:2: layer b uses c, which is not below it"},
        {"layer a x\n\nlayer b x\n", "t:3: x is already in layer a"},
        {"layer a x\nmodule y\n", "t:2: y is in no layer"},
        {"layer a x\nmodule x\nmodule x\n", "t:3: module x is named twice"},
        {"layer a\n", "t:1: a layer needs a name and a folder"},
        {"layer a x\nshelf x\n", "t:2: expected layer or module, not shelf"},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::parse(c.text, "t").error, c.error) << c.text;

    // Comments, and a statement carried on over lines that start with a blank.
    const auto rules = Rules::parse(
        "layer a x  # the lowest\nlayer b y\n  uses a\nlayer c z uses a b\nmodule x/m one.h\n  internal two.h\n");
    ASSERT_EQ(rules.error, "");
    EXPECT_EQ(rules.value.check("y/f.cpp", "x/m/one.h").value_or(""), "");
    EXPECT_EQ(rules.value.check("y/f.cpp", "x/m/two.h").value_or(""), "two.h is internal to the a layer's modules");
    EXPECT_EQ(rules.value.check("x/n/f.cpp", "x/m/two.h").value_or(""), "");  // its own layer
    EXPECT_EQ(rules.value.check("z/f.cpp", "x/m/two.h").value_or(""), "");    // the top layer's tools
    EXPECT_EQ(rules.value.check("x/f.cpp", "y/g.h").value_or(""), "the a layer uses none, not b");
}

}  // namespace
}  // namespace layers
