/*
 * Reads and rewrites sectioned key=value text in the way of the Windows profile calls. A read goes
 * from readFile through splitLines and classify into an IniFile, whose lookups feed copyText,
 * copyList or parseInt. A write keeps the raw lines instead, edits one place among them and puts
 * the whole text back through the same handle, so comments and unknown lines elsewhere survive.
 * Both directions share classify, which keeps them agreed on what is a header and what is a pair.
 * No parsed state is kept between calls.
 */
#include "win/ini/ini.h"

#include <algorithm>
#include <cstring>

#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

namespace win {

namespace {

// What one line of the file is.
struct Line {
    enum Kind { Other, Header, Pair } kind = Other;
    // Both views point into the text given to classify, so a Line must not outlive or survive a
    // change of that string.
    std::string_view name;   // section name, or key
    std::string_view value;  // raw (trimmed) value of a pair
};

// The first '=' splits a pair, so "PathName=C:\a=b" has the value "C:\a=b". The default Line, of
// kind Other, stands for blank lines, comments and lines that make no pair.
Line classify(std::string_view raw) {
    const std::string_view text = trimBlanks(raw);
    if (text.empty() || text.front() == ';') return {};
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        // Text after the ']' is dropped, and a header without one takes the rest of its line as
        // the name. For "[ab]" close is 3, so two characters are taken from index 1.
        return {Line::Header, trimBlanks(text.substr(1, close == std::string_view::npos ? close : close - 1)), {}};
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return {};
    return {Line::Pair, trimBlanks(text.substr(0, eq)), trimBlanks(text.substr(eq + 1))};
}

// The size check keeps a lone quote from counting as both ends. Blanks inside the quotes stay, and
// unequal quotes, as in "a', are left as they are.
std::string_view unquoted(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// A line break at the end starts no further line: "a\r\n" gives one line, not two. The writer
// relies on this, as it ends each line with a break and would otherwise add an empty one at every
// call.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view one = text.substr(0, nl);
        if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
        lines.emplace_back(one);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

// A name without a full path lives in the Windows folder.
std::string fullPathOf(std::string_view file) {
    // The separator at index 2 is required, so a drive-relative "C:setup.ini" is also joined to
    // the Windows folder.
    if (file.size() >= 3 && driveLetter(file) && isSeparator(file[2])) return std::string(file);
    return joinPath(getWindowsDirectory(), file);
}

// The rest of an open file, from its position.
Result<std::string> readRest(File& f) {
    std::string text;
    char block[8192];
    for (;;) {
        auto n = f.read(block, sizeof block);
        if (!n) return failure<std::string>(n.error());
        // A read of zero bytes marks the end of the file. The position is then at the end, which
        // is why the writer has to seek back.
        if (*n == 0) return text;
        text.append(block, *n);
    }
}

// Read as Windows reads one: sharing reading and writing with other handles.
Result<std::string> readFile(std::string_view file) {
    auto f = createFile(fullPathOf(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    // A missing folder is reported like a missing file, so readers meet one error for both.
    if (!f) return failure<std::string>(f.error() == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : f.error());
    return readRest(*f);
}

// Needs size of at least 1, since size - 1 would wrap at 0; getPrivateProfileString checks that
// first. With size 4, "My Documents" becomes "My " and 3 is returned.
DWORD copyText(char* out, DWORD size, std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return DWORD(n);
}

// Zero-ended strings and a final zero, cut short with two zeros when too long.
DWORD copyList(char* out, DWORD size, const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& s : items) joined.append(s).push_back('\0');
    if (joined.empty()) {
        out[0] = '\0';
        if (size > 1) out[1] = '\0';
        return 0;
    }
    // The extra 1 is the final zero of the list. Keys "1" and "2" join to 4 characters, fit a
    // buffer of 5 and return 4: the zeros between names count, the final one does not.
    if (joined.size() + 1 <= size) {
        std::memcpy(out, joined.data(), joined.size());
        out[joined.size()] = '\0';
        return DWORD(joined.size());
    }
    // A buffer of one character has no room for two zeros, and size - 2 would wrap below.
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    // The cut may fall inside a name. With size 4, keys "1" and "2" give "1", its zero and the two
    // closing zeros, and 2 is returned.
    std::memcpy(out, joined.data(), size - 2);
    out[size - 2] = out[size - 1] = '\0';
    return size - 2;
}

UINT parseInt(std::string_view v) {
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    unsigned base = 10;
    // At least one character must follow the prefix. A bare "0x" is read as decimal and gives 0,
    // stopping at the 'x'.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    UINT n = 0;
    for (char c : v) {
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) break;
        // Unsigned arithmetic wraps modulo 2^32 on long numbers instead of failing.
        n = n * base + UINT(digit);
    }
    // Negation wraps too: "-1" becomes 0xFFFFFFFF, which a caller turns back into -1 by casting to
    // int.
    return negative ? UINT(0) - n : n;
}

// Null counts as no line break, so the optional key and value can be passed unchecked.
bool hasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n"); }

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    Section* current = nullptr;
    for (const std::string& raw : splitLines(text)) {
        const Line line = classify(raw);
        if (line.kind == Line::Header) {
            // A repeated name gets its own Section; lookups then settle on the first. The push may
            // move the vector's elements, so current is taken anew after it.
            ini.sections_.push_back({std::string(line.name), {}});
            current = &ini.sections_.back();
        } else if (line.kind == Line::Pair && current) {
            current->entries.push_back({std::string(line.name), std::string(unquoted(line.value))});
        }
    }
    return ini;
}

Result<IniFile> IniFile::load(std::string_view file) {
    auto text = readFile(file);
    if (!text) return failure<IniFile>(text.error());
    return parse(*text);
}

// The pointer leads into sections_ and holds as long as that vector is unchanged.
const IniFile::Section* IniFile::find(std::string_view section) const {
    for (const Section& s : sections_)
        if (equalsNoCase(s.name, section)) return &s;
    return nullptr;
}

// Looks in the first section of that name and no further: a key found just in a later namesake
// counts as missing.
std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            if (equalsNoCase(e.key, key)) return e.value;
    return std::nullopt;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> out;
    // Comparing addresses drops repeats: find returns the first section of a name, so a later
    // namesake is not equal to it.
    for (const Section& s : sections_)
        if (find(s.name) == &s) out.push_back(s.name);
    return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            if (std::none_of(out.begin(), out.end(), [&](const std::string& k) { return equalsNoCase(k, e.key); }))
                out.push_back(e.key);
    return out;
}

DWORD getPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                              std::string_view file) {
    // Gives copyText and copyList the size of at least 1 that they need.
    if (!buffer || size == 0) return 0;
    auto loaded = IniFile::load(file);
    if (!loaded) setLastError(ERROR_FILE_NOT_FOUND);
    // After a failed load an empty IniFile takes the place of the real one, so the code below
    // yields an empty list or the default without a path of its own.
    const IniFile ini = loaded ? std::move(*loaded) : IniFile();
    if (!section) return copyList(buffer, size, ini.sections());
    if (!key) return copyList(buffer, size, ini.keys(section));
    // A key that is present but empty ends here with 0 characters; the default is for missing
    // keys.
    if (auto v = ini.value(section, key)) return copyText(buffer, size, *v);
    std::string_view fallback = defaultText ? defaultText : "";
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) fallback.remove_suffix(1);
    return copyText(buffer, size, fallback);
}

UINT getPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, std::string_view file) {
    auto loaded = IniFile::load(file);
    if (!loaded) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return UINT(defaultValue);
    }
    auto v = loaded->value(section, key);
    return v ? parseInt(*v) : UINT(defaultValue);
}

// Checks the names, opens the file, reads it into lines, finds the section and key, edits the
// lines and writes them all back. Deleting what is not there succeeds without writing.
Status writePrivateProfileString(const char* section, const char* key, const char* value, std::string_view file) {
    if (!section) return key || value ? fail(ERROR_INVALID_PARAMETER) : ok();  // all null: a cache flush
    const std::string_view name = trimBlanks(section);
    const std::string_view keyName = key ? trimBlanks(key) : std::string_view();
    // Checked before the file is opened, so a refused call neither creates nor changes it. A key
    // starting with '[' or ';' would read back as a header or a comment.
    if (name.empty() || name.find(']') != std::string_view::npos || hasLineBreak(section) || hasLineBreak(key) ||
        hasLineBreak(value) ||
        (key && (keyName.empty() || keyName.find('=') != std::string_view::npos || keyName.front() == '[' ||
                 keyName.front() == ';')))
        return fail(ERROR_INVALID_PARAMETER);

    // Rewritten in place, as Windows does: the file keeps its attributes and
    // security, and no other handle may read or write it meanwhile. Only a
    // value to set makes a missing file.
    auto f = createFile(fullPathOf(file), GENERIC_READ | GENERIC_WRITE, 0, value ? OPEN_ALWAYS : OPEN_EXISTING);
    if (!f && !value && f.error() == ERROR_FILE_NOT_FOUND) return ok();
    if (!f) return fail(f.error());
    auto text = readRest(*f);
    if (!text) return fail(text.error());
    std::vector<std::string> lines = splitLines(*text);

    // The section's header line and the end of its lines (the next header).
    std::size_t header = lines.size(), end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line l = classify(lines[i]);
        if (l.kind != Line::Header) continue;
        // Tested before the name is compared, so the header after the wanted one ends the range,
        // even if it repeats the name.
        if (header < lines.size()) {
            end = i;
            break;
        }
        if (equalsNoCase(l.name, name)) header = i;
    }
    const bool found = header < lines.size();
    std::size_t keyLine = lines.size();
    for (std::size_t i = header + 1; found && i < end; ++i) {
        const Line l = classify(lines[i]);
        if (l.kind == Line::Pair && equalsNoCase(l.name, keyName)) {
            keyLine = i;
            break;
        }
    }

    if (!key) {
        if (!found) return ok();
        // Takes the header and everything up to the next one, comments and blank lines included.
        lines.erase(lines.begin() + std::ptrdiff_t(header), lines.begin() + std::ptrdiff_t(end));
    } else if (!value) {
        if (keyLine == lines.size()) return ok();
        lines.erase(lines.begin() + std::ptrdiff_t(keyLine));
    } else if (keyLine < lines.size()) {
        // The key's spelling comes from the file: setting "droption" to NO turns "DROption=YES"
        // into "DROption=NO". The new string is complete before it replaces the line its name was
        // read from.
        lines[keyLine] = std::string(classify(lines[keyLine]).name) + "=" + value;
    } else if (found) {
        // Steps back over blank lines so that the new key joins the others and the gap before the
        // next header stays. The bound keeps it below the section's own header.
        std::size_t after = end;
        while (after > header + 1 && trimBlanks(lines[after - 1]).empty()) --after;
        lines.insert(lines.begin() + std::ptrdiff_t(after), std::string(keyName) + "=" + value);
    } else {
        // Sets a new section off by one blank line, unless the file is empty or already ends with
        // one.
        if (!lines.empty() && !trimBlanks(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + std::string(name) + "]");
        lines.push_back(std::string(keyName) + "=" + value);
    }

    std::string out;
    for (const std::string& l : lines) out.append(l).append("\r\n");
    if (auto at = f->seek(0); !at) return fail(at.error());
    if (auto written = f->write(out.data(), out.size()); !written) return fail(written.error());
    // Cuts off what is left of the old text when the new one is shorter.
    return f->setEnd();
}

}  // namespace win
