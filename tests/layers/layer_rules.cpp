/*
 * Reads the layer text into an ordered list of layers and a map of modules, then judges single
 * includes against them. The text is first cut into statements, and parsing checks each one
 * against the layers and modules read before it, so the order of the text matters. A check finds
 * the layer of both paths by the longest matching folder, applies the layer rule, and only then
 * looks at the header lists of the module that holds the header. The first rule that settles the
 * matter gives the verdict.
 */
#include "tests/layers/layer_rules.h"

#include <algorithm>
#include <sstream>

namespace layers {

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Whether path lies in folder (or is it).
bool within(std::string_view path, std::string_view folder) {
    // The '/' test keeps folder "win" from holding "window/a.h". The index is in range because a
    // path that starts with folder and differs in size must be longer.
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string join(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

// Statements with their first line number; a line that starts with a blank
// continues the statement above, and '#' starts a comment.
std::vector<std::pair<int, std::string>> statements(std::string_view text) {
    std::vector<std::pair<int, std::string>> out;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // Cutting the comment first makes a line of comment alone count as blank. It is then
        // skipped without ending the statement above, which a later line may still continue.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        if (words(line).empty()) continue;
        const bool continues = line.front() == ' ' || line.front() == '\t';
        if (continues && !out.empty()) out.back().second += " " + line;
        else out.emplace_back(number, line);
    }
    return out;
}

}  // namespace

Rules::Parsed<Rules> Rules::parse(std::string_view text, std::string_view name) {
    Rules rules;
    for (const auto& [number, statement] : statements(text)) {
        auto bad = [&](const std::string& why) {
            return Parsed<Rules>{{}, std::string(name) + ":" + std::to_string(number) + ": " + why};
        };
        const std::vector<std::string> w = words(statement);
        if (w[0] == "layer") {
            if (w.size() < 3) return bad("a layer needs a name and a folder");
            Layer layer{w[1], {}, {}};
            bool uses = false;
            for (std::size_t i = 2; i < w.size(); ++i) {
                // Only the first "uses" switches from folders to layer names; a second one is
                // looked up as a layer's name.
                if (w[i] == "uses" && !uses) {
                    uses = true;
                } else if (uses) {
                    // Only finished layers are in the list, so a layer can use neither itself nor
                    // one further down the text, and no cycle can form.
                    const bool known = std::any_of(rules.layers_.begin(), rules.layers_.end(),
                                                   [&](const Layer& l) { return l.name == w[i]; });
                    if (!known) return bad("layer " + layer.name + " uses " + w[i] + ", which is not below it");
                    layer.uses.insert(w[i]);
                } else {
                    // Only an exact repeat is refused. A folder inside another layer's folder is
                    // fine, since layerOf picks the longer match.
                    for (const Layer& l : rules.layers_)
                        if (std::find(l.folders.begin(), l.folders.end(), w[i]) != l.folders.end())
                            return bad(w[i] + " is already in layer " + l.name);
                    layer.folders.push_back(w[i]);
                }
            }
            // "layer b uses a" has enough words to pass the size test above, yet names no folder.
            if (layer.folders.empty()) return bad("layer " + layer.name + " holds no folder");
            rules.layers_.push_back(std::move(layer));
        } else if (w[0] == "module") {
            if (w.size() < 2) return bad("a module needs its folder");
            // Looks only at the layers read so far, so a module's line must come after its
            // layer's.
            if (!rules.layerOf(w[1])) return bad(w[1] + " is in no layer");
            if (rules.modules_.count(w[1])) return bad("module " + w[1] + " is named twice");
            Module m{w[1], {}, {}};
            bool internal = false;
            for (std::size_t i = 2; i < w.size(); ++i) {
                if (w[i] == "internal" && !internal) internal = true;
                else (internal ? m.internalHeaders : m.publicHeaders).insert(w[i]);
            }
            rules.modules_[w[1]] = std::move(m);
        } else {
            return bad("expected layer or module, not " + w[0]);
        }
    }
    return {std::move(rules), {}};
}

// The pointer leads into layers_, so it lasts only as long as these rules do, and check can
// compare layers by address.
const Layer* Rules::layerOf(std::string_view path) const {
    const Layer* best = nullptr;
    std::size_t length = 0;
    for (const Layer& l : layers_)
        for (const std::string& f : l.folders)
            if (within(path, f) && f.size() > length) {
                best = &l;
                length = f.size();
            }
    return best;
}

bool Rules::isTestCode(std::string_view path) {
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) return false;  // the file's own name
        const std::string_view folder = path.substr(at, slash - at);
        if (folder == "tests" || folder == "testing") return true;
        at = slash + 1;
    }
    return false;
}

// The longest module folder holding the path, else its layer's folder.
std::string Rules::moduleOf(std::string_view path) const {
    // A named module wins over a layer's folder, whatever their lengths; the layers are searched
    // only when no module holds the path.
    std::string best;
    for (const auto& [folder, m] : modules_)
        if (within(path, folder) && folder.size() > best.size()) best = folder;
    if (!best.empty()) return best;
    if (const Layer* l = layerOf(path))
        for (const std::string& f : l->folders)
            if (within(path, f) && f.size() > best.size()) best = f;
    return best;
}

std::optional<std::string> Rules::check(std::string_view file, std::string_view header) const {
    const auto topOf = [](std::string_view p) { return std::string(p.substr(0, p.find('/'))) + "/"; };
    const Layer* from = layerOf(file);
    if (!from) return topOf(file) + " is in no layer (cmake/layers.txt)";
    const Layer* to = layerOf(header);
    if (!to) return topOf(header) + " is in no layer (cmake/layers.txt)";

    const bool testFrom = isTestCode(file);
    if (isTestCode(header) && !testFrom) return "only test code includes test code";
    // Uses are not followed further: if c uses b and b uses a, c must still name a itself. Test
    // code skips this rule but not the module rules below.
    if (!testFrom && to != from && !from->uses.count(to->name))
        return "the " + from->name + " layer uses " + join(from->uses) + ", not " + to->name;

    const std::string fromModule = moduleOf(file);
    const std::string toModule = moduleOf(header);
    if (fromModule == toModule || isTestCode(header)) return std::nullopt;
    const auto m = modules_.find(toModule);
    // A module is open to everyone only when both lists are empty. With internal headers alone, it
    // has no public ones.
    if (m == modules_.end() || (m->second.publicHeaders.empty() && m->second.internalHeaders.empty()))
        return std::nullopt;
    // Drops the folder and its slash: "engine/src/scan.h" in module "engine" becomes "src/scan.h",
    // the form the lists must use.
    const std::string name(header.substr(toModule.size() + 1));
    if (m->second.publicHeaders.count(name)) return std::nullopt;
    const bool tools = from == &layers_.back();  // the top layer drives everything below it
    if (m->second.internalHeaders.count(name) && (testFrom || tools || from == to)) return std::nullopt;
    return name + " is " +
           (m->second.internalHeaders.count(name) ? "internal to the " + to->name + " layer's modules"
                                                  : "private to " + toModule + "/");
}

}  // namespace layers
