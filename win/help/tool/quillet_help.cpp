// quillet-help: builds a help file from a folder and refuses one that lacks
// what the programs open.
//
//   quillet-help --source help --require help/required.txt --output Quillet.chm
//
// The folder holds help.json and pages/ (the pages and what they show). The
// help file is a zip archive of help.json and every file of pages/, stored
// with a fixed time so the same sources give the same bytes. It is read back
// as the viewer reads it and checked: help.json's default and contents pages
// exist, every link between pages reaches an existing page and anchor, and
// every page, anchor and window type the required list names is there. The
// required list has one line per page: the page, then its anchors; and
// "window <name>" lines; '#' starts a comment.

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "win/help/help_file.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kStoredTime = 946684800;  // 2000-01-01, for every entry

std::vector<std::uint8_t> readHost(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Input {
    std::string name;  // in the archive
    fs::path file;
};

std::vector<Input> inputsOf(const fs::path& source) {
    std::vector<Input> inputs{{win::kHelpProjectFile, source / win::kHelpProjectFile}};
    std::vector<Input> pages;
    for (const auto& e : fs::recursive_directory_iterator(source / "pages"))
        if (e.is_regular_file()) pages.push_back({fs::relative(e.path(), source / "pages").generic_string(), e.path()});
    std::sort(pages.begin(), pages.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    inputs.insert(inputs.end(), pages.begin(), pages.end());
    return inputs;
}

bool writeArchive(const fs::path& output, const std::vector<Input>& inputs, std::string* why) {
    int error = 0;
    zip_t* z = zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) {
        *why = "cannot create the archive";
        return false;
    }
    for (const Input& in : inputs) {
        if (!win::safePageName(in.name) && in.name != win::kHelpProjectFile) {
            *why = in.name + ": not a name a page may have";
            zip_discard(z);
            return false;
        }
        const std::vector<std::uint8_t> bytes = readHost(in.file);
        void* copy = std::malloc(bytes.size() ? bytes.size() : 1);  // zip frees it
        std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(copy));
        zip_source_t* source = zip_source_buffer(z, copy, bytes.size(), 1);
        const zip_int64_t index = source ? zip_file_add(z, in.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            else std::free(copy);
            *why = in.name + ": " + zip_strerror(z);
            zip_discard(z);
            return false;
        }
        zip_file_set_mtime(z, zip_uint64_t(index), kStoredTime, 0);
    }
    if (zip_close(z) != 0) {
        *why = std::string("cannot write the archive: ") + zip_strerror(z);
        zip_discard(z);
        return false;
    }
    return true;
}

bool isPage(const std::string& name) {
    const std::string ext = fs::path(name).extension().string();
    return ext == ".htm" || ext == ".html";
}

// Links between pages: "Page.htm", "Page.htm#anchor", "#anchor". Others
// (a scheme, a style sheet, a picture) are left to what shows them.
void checkLinks(const win::HelpFile& help, const std::string& page, std::vector<std::string>& problems) {
    for (const std::string& link : win::linksOf(*help.page(page))) {
        if (link.find(':') != std::string::npos) continue;
        const std::size_t hash = link.find('#');
        const std::string target = hash == 0 ? page : link.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? "" : link.substr(hash + 1);
        if (!help.pageName(target)) problems.push_back(page + ": link to a missing page: " + link);
        else if (!anchor.empty() && !help.hasAnchor(target, anchor))
            problems.push_back(page + ": link to a missing anchor: " + link);
    }
}

void checkRequired(const win::HelpFile& help, const fs::path& list, std::vector<std::string>& problems) {
    std::ifstream in(list);
    if (!in) {
        problems.push_back(list.string() + ": cannot read");
        return;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        const std::string where = list.filename().string() + ":" + std::to_string(number) + ": ";
        if (first == "window") {
            std::string name;
            while (words >> name)
                if (!help.windowType(name)) problems.push_back(where + "no window type " + name);
            continue;
        }
        if (!help.pageName(first)) {
            problems.push_back(where + "no page " + first);
            continue;
        }
        std::string anchor;
        while (words >> anchor)
            if (!help.hasAnchor(first, anchor)) problems.push_back(where + first + " has no anchor " + anchor);
    }
}

std::vector<std::string> check(const win::HelpFile& help, const fs::path& required) {
    std::vector<std::string> problems;
    if (!help.pageName(help.defaultPage())) problems.push_back("help.json: no default page " + help.defaultPage());
    for (const auto& entry : help.contents())
        if (!help.pageName(entry.page)) problems.push_back("help.json: contents name a missing page " + entry.page);
    for (const std::string& page : help.pages())
        if (isPage(page)) checkLinks(help, page, problems);
    if (!required.empty()) checkRequired(help, required, problems);
    return problems;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Builds and checks the help file"};
    fs::path source, output, required;
    app.add_option("--source", source, "folder with help.json and pages/")->required();
    app.add_option("-o,--output", output, "help file to write")->required();
    app.add_option("--require", required, "pages, anchors and window types the programs open");
    CLI11_PARSE(app, argc, argv);

    const std::vector<Input> inputs = inputsOf(source);
    const fs::path temporary = output.string() + ".tmp";
    std::string why;
    if (!writeArchive(temporary, inputs, &why)) {
        std::cerr << "quillet-help: " << output.string() << ": " << why << '\n';
        return 1;
    }
    const auto help = win::HelpFile::open(readHost(temporary), &why);
    std::vector<std::string> problems = help ? check(*help, required) : std::vector<std::string>{why};
    if (!problems.empty()) {
        for (const std::string& p : problems) std::cerr << "quillet-help: error: " << p << '\n';
        fs::remove(temporary);
        return 1;
    }
    fs::rename(temporary, output);
    return 0;
}
