/*
 * Opens a zip archive held in memory, reads its help.json once, and then takes pages out of the
 * archive on demand. HelpFile::open fills the title, window types and contents; page lookups go
 * through Archive::locatePage, which filters a name before zip sees it, and on to Archive::read.
 * Copies of a HelpFile share one open archive through a shared pointer, and the last of them
 * closes it. Anchors are not kept: each hasAnchor call reads the page and scans its attributes
 * again.
 */
#include "win/help/help_file.h"

#include <zip.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "win/base/paths.h"

namespace win {

namespace {

using nlohmann::json;

// "x/y.htm" for "x\y.htm": the archive's separator.
std::string archiveName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// std::isspace is undefined for negative values other than EOF, which a char of 0x80 or more can
// be; hence the cast.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Calls visit(name, value) for every attribute with a value of every tag
// (names in lower case); comments are skipped.
template <typename Visit>
void forEachAttribute(std::string_view html, Visit&& visit) {
    const std::size_t n = html.size();
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < n && isSpace(html[i])) ++i;
    };
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i, 4) == "<!--") {
            // A comment without an end hides the rest of the page. Otherwise i stops at the end
            // mark, and the search for '<' goes on from there.
            i = html.find("-->", i);
            if (i == std::string_view::npos) return;
            continue;
        }
        ++i;
        while (i < n && !isSpace(html[i]) && html[i] != '>') ++i;  // the tag's name
        while (i < n && html[i] != '>') {
            skipSpace();
            const std::size_t nameStart = i;
            while (i < n && !isSpace(html[i]) && html[i] != '=' && html[i] != '>') ++i;
            std::string name(html.substr(nameStart, i - nameStart));
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            skipSpace();
            // An attribute without a value is passed over with i already at the next name: in "<p
            // hidden id=x>" the scan goes on at "id".
            if (i >= n || html[i] != '=') continue;
            ++i;
            skipSpace();
            if (i < n && (html[i] == '"' || html[i] == '\'')) {
                // Jumping to the matching quote lets a value hold '>' or spaces, so data-x='a > b'
                // does not end the tag. Without a closing quote the whole scan stops.
                const std::size_t close = html.find(html[i], i + 1);
                if (close == std::string_view::npos) return;
                // The value is a view into html, so a visitor that keeps it must copy it.
                visit(name, html.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                const std::size_t valueStart = i;
                while (i < n && !isSpace(html[i]) && html[i] != '>') ++i;
                visit(name, html.substr(valueStart, i - valueStart));
            }
        }
    }
}

}  // namespace

struct HelpFile::Archive {
    std::vector<std::uint8_t> bytes;  // zip reads from them for as long as it is open
    zip_t* zip = nullptr;
    ~Archive() {
        // Runs before the members are destroyed, so bytes outlives the archive that reads from it.
        // zip is still null here when opening failed.
        if (zip) zip_discard(zip);
    }

    // A page's entry; the project file is none.
    std::optional<zip_int64_t> locatePage(std::string_view name) const {
        // locate ignores case, so the project file is refused that way too; otherwise "HELP.JSON"
        // would be found as a page.
        if (!safePageName(name) || equalsNoCase(name, kHelpProjectFile)) return std::nullopt;
        return locate(archiveName(name));
    }
    std::optional<zip_int64_t> locate(const std::string& name) const {
        const zip_int64_t index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
        if (index < 0) return std::nullopt;
        return index;
    }

    std::optional<std::string> read(zip_int64_t index) const {
        zip_stat_t st;
        // The unpacked size is checked before any buffer is allocated: 8388608 bytes pass, one
        // more does not.
        if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > kHelpPageLimit)
            return std::nullopt;
        zip_file_t* f = zip_fopen_index(zip, zip_uint64_t(index), 0);
        if (!f) return std::nullopt;
        std::string out(std::size_t(st.size), '\0');
        const zip_int64_t n = zip_fread(f, out.data(), st.size);
        zip_fclose(f);
        // A short read counts as a failure, so a caller gets the whole entry or nothing.
        if (n < 0 || zip_uint64_t(n) != st.size) return std::nullopt;
        return out;
    }
};

std::optional<HelpFile> HelpFile::open(std::vector<std::uint8_t> bytes, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<HelpFile> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (bytes.size() > kHelpFileLimit) return fail("larger than a help file may be");
    auto archive = std::make_shared<Archive>();
    // The bytes must be in their final place before the source is made, because zip keeps the
    // pointer; the 0 below tells it not to free them.
    archive->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive->bytes.data(), archive->bytes.size(), 0, &error);
    if (source) archive->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive->zip) {
        // An opened archive owns its source; after a failed open it still belongs to the caller.
        if (source) zip_source_free(source);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("not a zip archive: " + reason);
    }
    zip_error_fini(&error);

    HelpFile help;
    help.archive_ = archive;
    // Uses locate, since locatePage refuses this very name.
    const auto project = archive->locate(kHelpProjectFile);
    const auto text = project ? archive->read(*project) : std::nullopt;
    if (!text) return fail(std::string("no ") + kHelpProjectFile);
    try {
        // A syntax error, a missing key read with at() and a value of the wrong type all throw a
        // json::exception, so one catch covers them.
        const json j = json::parse(*text);
        help.title_ = j.at("title").get<std::string>();
        help.default_ = j.at("default").get<std::string>();
        // Held in a local because items() refers to the object it walks and would dangle on a
        // temporary.
        const json windows = j.value("windows", json::object());
        const json contents = j.value("contents", json::array());
        for (const auto& [name, w] : windows.items()) {
            HH_WINTYPE type;
            type.pszType = name;
            // The title has to be read before this loop, as it stands in for a missing caption.
            type.pszCaption = w.value("caption", help.title_);
            if (w.value("navigation", false)) type.fsWinProperties |= HHWIN_PROP_TRI_PANE;
            type.iNavWidth = w.value("navigationWidth", 0);
            help.windows_[name] = type;
        }
        for (const auto& entry : contents)
            help.contents_.push_back({entry.at("title").get<std::string>(), entry.at("page").get<std::string>()});
    } catch (const json::exception& e) {
        return fail(std::string(kHelpProjectFile) + ": " + e.what());
    }
    return help;
}

std::optional<HH_WINTYPE> HelpFile::windowType(std::string_view name) const {
    const auto it = windows_.find(name);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> HelpFile::pages() const {
    std::vector<std::string> out;
    const zip_int64_t count = zip_get_num_entries(archive_->zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive_->zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (name && std::string_view(name) != kHelpProjectFile) out.emplace_back(name);
    }
    return out;
}

std::optional<std::string> HelpFile::pageName(std::string_view name) const {
    const auto index = archive_->locatePage(name);
    if (!index) return std::nullopt;
    const char* stored = zip_get_name(archive_->zip, zip_uint64_t(*index), ZIP_FL_ENC_RAW);
    return stored ? std::optional<std::string>(stored) : std::nullopt;
}

std::optional<std::string> HelpFile::page(std::string_view name) const {
    const auto index = archive_->locatePage(name);
    if (!index) return std::nullopt;
    return archive_->read(*index);
}

bool HelpFile::hasAnchor(std::string_view pageName, std::string_view anchor) const {
    const auto html = page(pageName);
    return html && anchorsOf(*html).contains(std::string(anchor));
}

bool safePageName(std::string_view name) {
    if (name.empty() || isSeparator(name.front()) || name.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    // With <=, a trailing separator gives one more, empty part: "img/" yields "img", then start is
    // 4, the size, and the empty part is refused. For "img/a.png" the last part ends at 9, start
    // becomes 10 and the loop ends.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("\\/", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::set<std::string> anchorsOf(std::string_view html) {
    std::set<std::string> anchors;
    forEachAttribute(html, [&](const std::string& name, std::string_view value) {
        if (name == "id" || name == "name") anchors.emplace(value);
    });
    return anchors;
}

std::vector<std::string> linksOf(std::string_view html) {
    std::vector<std::string> links;
    forEachAttribute(html, [&](const std::string& name, std::string_view value) {
        if (name == "href") links.emplace_back(value);
    });
    return links;
}

}  // namespace win
