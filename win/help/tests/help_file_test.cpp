// The help file's format: anchors, page names, limits, the built file and
// the tool that refuses an incomplete one.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "win/help/help_file.h"

namespace win {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, which the callers' HelpFile::open then
// refuses.
std::vector<std::uint8_t> hostBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFolder {
public:
    // The process id keeps test programs running side by side apart. Within one process every
    // TempFolder has the same path, so a second one would wipe the first while it is in use.
    TempFolder() : path_(fs::temp_directory_path() / ("quillet-help-" + std::to_string(::getpid()))) {
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void write(const fs::path& name, const std::string& text) const {
        // Creates the parent folders too, so a name such as "src/pages/a.htm" can be written
        // straight away.
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
};

// A zip archive of these entries.
std::vector<std::uint8_t> zipOf(const TempFolder& t, const std::map<std::string, std::string>& entries) {
    const fs::path file = t.path() / "made.zip";
    int error = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The 0 leaves the text with the map. zip reads it in zip_close, so entries has to stay alive
    // and unchanged until then.
    for (const auto& [name, text] : entries)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), 0);
    zip_close(z);
    return hostBytes(file);
}

// "Main" is an empty object: every setting of a window type is optional, and its caption falls
// back to the title "T".
constexpr char kProject[] = R"({"title": "T", "default": "a.htm", "windows": {"Main": {}}})";

TEST(HelpFile, AnchorsAreIdAndNameAttributesOfAnyTag) {
    // The sample mixes quoted, unquoted and upper-case attributes, a value that reads "id", a
    // commented tag, a '>' inside quotes, and spaces around '='.
    const std::string html = R"(<html><body>
        <h1 id="top">x</h1><A NAME=old>y</A><p class="id">not an anchor</p>
        <!-- <h2 id="commented"> --><div data-x='a > b' id='after-quote'></div>
        <a href="Chapter3.htm#b36">link</a><a href = "#top">up</a></body></html>)";
    EXPECT_EQ(anchorsOf(html), (std::set<std::string>{"top", "old", "after-quote"}));
    EXPECT_EQ(linksOf(html), (std::vector<std::string>{"Chapter3.htm#b36", "#top"}));
    EXPECT_TRUE(anchorsOf("<h1 id=\"unclosed").empty());
    EXPECT_TRUE(anchorsOf("<!-- never closed <h1 id=x>").empty());
}

TEST(HelpFile, APageNameNeverLeavesThePages) {
    for (const char* name : {"Chapter3.htm", "img/a.png", "img\\a.png"}) EXPECT_TRUE(safePageName(name)) << name;
    // "sub/../Chapter3.htm" would end up among the pages again but is refused as well, because any
    // ".." part is; "C:x.htm" fails for its colon, "a//b.htm" for its empty part.
    for (const char* name : {"", "..\\secret.htm", "../secret.htm", "img\\..\\..\\x.htm", "sub/../Chapter3.htm",
                             "\\Chapter3.htm", "/etc/passwd", "C:\\WINDOWS\\win.ini", "C:x.htm", "a//b.htm", "./a.htm"})
        EXPECT_FALSE(safePageName(name)) << name;
}

TEST(HelpFile, WhatIsNoHelpFileOrTooLargeIsRefused) {
    TempFolder t;
    std::string why;
    EXPECT_FALSE(HelpFile::open({'n', 'o', 't', ' ', 'z', 'i', 'p'}, &why));
    EXPECT_NE(why.find("not a zip archive"), std::string::npos) << why;
    EXPECT_FALSE(HelpFile::open(zipOf(t, {{"a.htm", "<p id=x>"}}), &why));
    EXPECT_EQ(why, "no help.json");
    // The title is a number, so reading it as a string throws inside open, which turns that into a
    // refusal.
    EXPECT_FALSE(HelpFile::open(zipOf(t, {{"help.json", "{\"title\": 3}"}}), &why));

    // A page that unpacks to more than a page may be is never read.
    const std::string big(std::size_t(kHelpPageLimit) + 1, ' ');
    auto help = HelpFile::open(zipOf(t, {{"help.json", kProject}, {"a.htm", "<p id=x>"}, {"big.htm", big}}));
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->hasAnchor("A.HTM", "x"));
    EXPECT_FALSE(help->hasAnchor("a.htm", "X"));  // anchors keep their case
    // Finding a page does not unpack it, so the oversized one has a name while page() gives
    // nothing for it.
    EXPECT_TRUE(help->pageName("big.htm"));
    EXPECT_FALSE(help->page("big.htm"));
    EXPECT_FALSE(help->page("help.json"));  // the project file is no page
    // zipOf adds the entries in the map's sorted order, and pages() keeps the archive's order.
    EXPECT_EQ(help->pages(), (std::vector<std::string>{"a.htm", "big.htm"}));
}

// Every page and anchor the programs open, and their window type, in the file the build made.
TEST(HelpFile, EveryTopicTheProgramsOpenIsInTheBuiltFile) {
    auto help = HelpFile::open(hostBytes(QUILLET_HELP_FILE));
    ASSERT_TRUE(help);
    const std::pair<const char*, const char*> topics[] = {
        {"Chapter3.htm", "b33"},         {"Chapter3.htm", "b34"}, {"Chapter3.htm", "b36"},
        {"Chapter3.htm", "bSetOptions"}, {"Chapter5.htm", "b53"}, {"Chapter7.htm", "b71"},
    };
    for (const auto& [page, anchor] : topics) EXPECT_TRUE(help->hasAnchor(page, anchor)) << page << "#" << anchor;
    EXPECT_TRUE(help->windowType("NavBar"));
    EXPECT_TRUE(help->pageName(help->defaultPage()));
    EXPECT_EQ(help->title(), "Quillet Maxiro Help");
}

TEST(HelpFile, TheToolRefusesAFileThatLacksARequiredTopicOrBreaksALink) {
    TempFolder t;
    t.write("src/help.json", kProject);
    t.write("src/required.txt", "a.htm top   # the first page\nwindow Main\n");
    const fs::path out = t.path() / "out.chm";
    auto build = [&] {
        // The paths go to the shell unquoted, so the temporary folder's path must hold no spaces.
        // Standard error goes to a file that errors() reads, and each build overwrites it.
        const std::string command = std::string(QUILLET_HELP_TOOL) + " --source " + (t.path() / "src").string() +
                                    " --require " + (t.path() / "src/required.txt").string() + " --output " +
                                    out.string() + " 2>" + (t.path() / "err.txt").string();
        return std::system(command.c_str()) == 0;
    };
    auto errors = [&] {
        std::ifstream in(t.path() / "err.txt");
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };

    // The link asks for "there" while b.htm only has "here". The required anchor "top" exists, so
    // the link is the one problem.
    t.write("src/pages/a.htm", "<h1 id=top>A</h1><a href=\"b.htm#there\">b</a>");
    t.write("src/pages/b.htm", "<h1 id=here>B</h1>");
    EXPECT_FALSE(build());
    EXPECT_NE(errors().find("a.htm: link to a missing anchor: b.htm#there"), std::string::npos) << errors();
    // The tool writes to a ".tmp" file and renames it only after its checks pass, so a refused
    // build leaves no output.
    EXPECT_FALSE(fs::exists(out));

    t.write("src/pages/a.htm", "<h1 id=tip>A</h1><a href=\"b.htm#here\">b</a>");
    EXPECT_FALSE(build());
    EXPECT_NE(errors().find("required.txt:1: a.htm has no anchor top"), std::string::npos) << errors();

    // A window line may hold several names, each checked by itself: Main is found, Other is
    // reported with its line number.
    t.write("src/required.txt", "a.htm tip\nwindow Main Other\n");
    EXPECT_FALSE(build());
    EXPECT_NE(errors().find("required.txt:2: no window type Other"), std::string::npos) << errors();

    t.write("src/required.txt", "a.htm tip\nwindow Main\n");
    ASSERT_TRUE(build()) << errors();
    auto help = HelpFile::open(hostBytes(out));
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->hasAnchor("a.htm", "tip"));
    // Kept before the second build, which replaces the same output file. Equal bytes depend on the
    // tool's sorted input and fixed entry time.
    const auto first = hostBytes(out);
    ASSERT_TRUE(build());
    EXPECT_EQ(hostBytes(out), first);  // the same sources give the same bytes
}

}  // namespace
}  // namespace win
