#pragma once
// Reading resource sources (.qrc) into the resource model, with every check
// that must fail the build: malformed lines, duplicate ids within a kind,
// controls without an id, duplicate control or command ids, pictures naming
// a missing image, image files that are missing or unsound. The format is
// described in resources/README.md.
//
//   rc::Compiler c;
//   c.addFile("resources/core.qrc");
//   c.finish();
//   for (const auto& e : c.errors()) std::cerr << e.text() << '\n';
//
// Errors name the file and line; reading goes on after an error so that one
// build reports them all (up to a limit).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/res/images.h"
#include "win/res/resources.h"

namespace rc {

struct Location {
    std::string file;
    int line = 0;
};

struct Diagnostic {
    Location where;
    std::string message;
    // "file:line: error: message", as compilers print them.
    std::string text() const;
};

struct StringDef {
    Location where;
    unsigned id = 0;
    std::string text;
};

struct DialogDef {
    Location where;
    win::DialogTemplate dialog;
    std::vector<Location> controlLines;  // parallel to dialog.controls
};

struct MenuDef {
    Location where;
    win::MenuTemplate menu;
};

struct ImageDef {
    Location where;
    int id = 0;
    std::string path;  // as resolved against the source's folder
    std::vector<std::uint8_t> bytes;
    win::ImageInfo info;
};

// Everything the sources define; each list sorted by id after finish().
struct ResourceSet {
    std::vector<StringDef> strings;
    std::vector<DialogDef> dialogs;
    std::vector<MenuDef> menus;
    std::vector<ImageDef> icons;
    std::vector<ImageDef> bitmaps;
};

class Compiler {
public:
    // Reads a source file; relative image paths resolve against its folder.
    void addFile(const std::string& path);
    // The same for text already in memory, named `fileName` in messages.
    void addSource(const std::string& fileName, std::string_view text);
    // The checks that need every source: duplicates and image references.
    void finish();

    bool ok() const { return errors_.empty(); }
    const std::vector<Diagnostic>& errors() const { return errors_; }
    const ResourceSet& resources() const { return set_; }
    // Every file read: the sources and the images, for the build's depfile.
    const std::vector<std::string>& inputs() const { return inputs_; }

    // Reading stops adding errors after this many.
    static constexpr std::size_t kMaxErrors = 50;

private:
    friend class Parser;
    void error(const Location& where, std::string message);

    ResourceSet set_;
    std::vector<Diagnostic> errors_;
    std::vector<std::string> inputs_;
};

}  // namespace rc
