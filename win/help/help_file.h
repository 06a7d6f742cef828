#pragma once
// Internal (win/help and its tool): a help file's content.
//
// A help file is a zip archive: the project file help.json at its top and
// the pages (and what they show) beside it. help.json holds the title, the
// default page, the window types by name and the contents:
//
//   {"title": "Quillet Maxiro Help", "default": "index.htm",
//    "windows": {"NavBar": {"caption": "Quillet Maxiro Help", "navigation": true}},
//    "contents": [{"title": "Getting started", "page": "Chapter1.htm"}]}
//
//   auto help = win::HelpFile::open(bytes);              // nullopt: not a help file
//   if (help && help->hasAnchor("Chapter3.htm", "b33")) ...;
//
// Page names compare without case, as Windows names do; anchors (an id or
// name attribute of the page's HTML) with case, as HTML's do. A name that
// would leave the pages (".." parts, a root, a drive) is never a page.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/strings.h"
#include "win/help/help.h"

namespace win {

inline constexpr char kHelpProjectFile[] = "help.json";
// A help file or page larger than this is refused unread.
inline constexpr std::uint64_t kHelpFileLimit = 64ull << 20;
inline constexpr std::uint64_t kHelpPageLimit = 8ull << 20;

struct HelpContentsEntry {
    std::string title;
    std::string page;
};

class HelpFile {
public:
    // Nullopt (with the reason in *why) when the bytes are no zip archive or
    // its help.json is missing or malformed.
    static std::optional<HelpFile> open(std::vector<std::uint8_t> bytes, std::string* why = nullptr);

    const std::string& title() const { return title_; }
    const std::string& defaultPage() const { return default_; }
    const std::vector<HelpContentsEntry>& contents() const { return contents_; }
    // The window type the file defines under that name (without case).
    std::optional<HH_WINTYPE> windowType(std::string_view name) const;

    // Every entry of the archive but help.json, as stored.
    std::vector<std::string> pages() const;
    // The page as the archive spells it, or nullopt.
    std::optional<std::string> pageName(std::string_view name) const;
    std::optional<std::string> page(std::string_view name) const;
    bool hasAnchor(std::string_view page, std::string_view anchor) const;

private:
    struct Archive;
    std::shared_ptr<Archive> archive_;
    std::string title_;
    std::string default_;
    std::map<std::string, HH_WINTYPE, LessNoCase> windows_;
    std::vector<HelpContentsEntry> contents_;
};

// A page name that stays among the pages: relative, no "." or ".." parts, no
// drive; separators may be either slash.
bool safePageName(std::string_view name);

// The anchors of a page: the values of its id and name attributes.
std::set<std::string> anchorsOf(std::string_view html);
// The targets of its links (href values), as written.
std::vector<std::string> linksOf(std::string_view html);

}  // namespace win
