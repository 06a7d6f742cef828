#pragma once
// The layer rules of cmake/layers.txt, and the verdict on one include.
//
//   auto rules = layers::Rules::parse(text);
//   if (!rules.error.empty()) fail(rules.error);               // names the line
//   if (auto why = rules.value.check("engine/src/scan.cpp", "machine/machine.h")) report(*why);
//
// Paths are relative to the repository root, with '/' between folders.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace layers {

struct Layer {
    std::string name;
    std::vector<std::string> folders;
    std::set<std::string> uses;
};

struct Module {
    std::string folder;
    std::set<std::string> publicHeaders;    // empty: every header is public
    std::set<std::string> internalHeaders;  // for the other modules of its layer
};

class Rules {
public:
    template <typename T>
    struct Parsed {
        T value;
        std::string error;  // "layers.txt:12: ..." when the text is not sound
    };
    static Parsed<Rules> parse(std::string_view text, std::string_view name = "layers.txt");

    // Why `file` may not include `header` (as spelled in its #include), or
    // nothing when it may.
    std::optional<std::string> check(std::string_view file, std::string_view header) const;

    // The layer a path belongs to, or null when no layer holds its folder.
    const Layer* layerOf(std::string_view path) const;
    // Code below a folder named tests or testing.
    static bool isTestCode(std::string_view path);

private:
    std::string moduleOf(std::string_view path) const;

    std::vector<Layer> layers_;
    std::map<std::string, Module> modules_;
};

}  // namespace layers
