/*
 * Writes and reads registry text, in which a bracketed key line is followed by that key's value
 * lines. On the way out, SectionWriter appends one section for each key, and appendValue picks
 * quoted text, dword or hex so that the exact bytes can be read back. On the way in, LineReader
 * hides the encoding by turning UTF-16 into 8-bit lines, and Parser hands each key or value line
 * to the callback as soon as it is understood. A value line belongs to the latest key line, so
 * order matters. Operations ahead of a bad line have already reached the callback when the parse
 * fails; nothing here takes them back.
 */
#include "win/registry/regtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "win/base/codepage.h"
#include "win/base/strings.h"

namespace win::detail {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kMaxLine = 80;  // a wrapped hex line, its backslash included
constexpr char kHexDigits[] = "0123456789abcdef";
// Text between two commas of a hex list beyond this is no byte, however it ends.
constexpr std::size_t kMaxHexPiece = 64;

// A lone carriage return counts too: at the end of a line the reader would strip it as part of the
// line end.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Windows keeps these types as UTF-16 text, and its UTF-16 files show their
// hex data that way.
bool isTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }
// Both halves must have passed the tests above. D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
// 0x1F600.
char32_t combine(char32_t high, char32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// Writes a single unit, low byte first, so c must be at most 0xFFFF: 20AC becomes AC 20.
void appendUtf16(std::string& out, char32_t c) {
    out += char(c & 0xFF);
    out += char(c >> 8);
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        // These two are also the only escapes that Parser::quoted accepts; C:\a is written as
        // C:\\a.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// A REG_SZ written as "text": its bytes are one text and exactly one zero.
bool plainText(const RegValue& v) {
    // The closing zero is left out of the quoted form and added again on reading. A REG_SZ without
    // it must therefore go out as hex: the three bytes of "YES" become hex(1):59,45,53, not "YES",
    // which would come back as four.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != std::byte{0}) return false;
    const std::string_view text = textOf(std::span(v.data).first(v.data.size() - 1));
    return text.find('\0') == std::string_view::npos && !hasLineBreak(text);
}

void appendHex(std::string& out, std::size_t lineStart, std::span<const std::byte> data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const bool last = i + 1 == data.size();
        // A byte takes two digits and a comma, the last one no comma; the 1 added in the test
        // keeps room for the backslash. A continuation line starts with two blanks and so holds 25
        // bytes before a wrap: 2 + 25 * 3 = 77, and 77 + 3 + 1 is over 80.
        const std::size_t piece = last ? 2 : 3;
        // lineStart lies before the value's name, so name and prefix count towards the first
        // line's width. The first byte stays on that line however long it is, so a wrap comes only
        // after a comma.
        if (i > 0 && out.size() - lineStart + piece + 1 > kMaxLine) {
            out += '\\';
            out += kEol;
            lineStart = out.size();
            out += "  ";
        }
        const auto b = static_cast<unsigned>(data[i]);
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
        if (!last) out += ',';
    }
}

// ---- reading -----------------------------------------------------------------

constexpr std::string_view kBlanks = " \t";

std::string_view trimLeft(std::string_view s) {
    const std::size_t i = s.find_first_not_of(kBlanks);
    return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = toLowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1..maxDigits hex digits, the whole of s.
std::optional<DWORD> parseHexNumber(std::string_view s, std::size_t maxDigits) {
    // The callers allow at most 8 digits, which just fill the 32 bits of v, so the shift below
    // loses nothing.
    if (s.empty() || s.size() > maxDigits) return std::nullopt;
    DWORD v = 0;
    for (char c : s) {
        const int d = hexValue(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | DWORD(d);
    }
    return v;
}

std::string outsideCodePage(char32_t c) {
    return "character " + codePointName(c) + " cannot be held in the machine's code page (Windows-1252)";
}

// Lines of registry text as 8-bit text, read a piece at a time. A file that
// starts with the byte-order mark FF FE is UTF-16LE, as Windows writes
// version 5.00 files; anything else is 8-bit.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) {}

    // The next line without its line end; false at the end of the text.
    bool next(std::string& line) {
        line.clear();
        foreign_ = 0;
        if (!started_) {
            started_ = true;
            // Looked for once, at the first line. A text shorter than two bytes fails fill and is
            // read as 8-bit.
            if (fill(2) && buf_.compare(0, 2, "\xFF\xFE") == 0) {
                utf16_ = true;
                pos_ = 2;
            }
        }
        // A last line without a line end still counts as a line, while a line end at the very end
        // adds no empty one.
        if (!fill(1)) return false;
        utf16_ ? readUtf16(line) : readAnsi(line);
        // Done after decoding, so CR LF and a bare LF work alike in both encodings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number_;
        return true;
    }

    std::size_t number() const { return number_; }
    bool utf16() const { return utf16_; }
    // The first character of the last line that has no byte in the code page
    // (it reads as '?'); 0 when there is none.
    char32_t foreign() const { return foreign_; }
    // next returns false for a read error as well as for the end of the text; this tells them
    // apart.
    bool failed() const { return in_.bad(); }

private:
    static constexpr std::size_t kChunk = 64 * 1024;

    // True when need bytes are buffered past pos_ (reading more if the text has them).
    bool fill(std::size_t need) {
        if (buf_.size() - pos_ >= need) return true;
        // Drops the consumed bytes and moves the rest to the front, so positions taken in buf_
        // before a call to fill do not hold after it.
        buf_.erase(0, pos_);
        pos_ = 0;
        while (buf_.size() < need && !eof_) {
            const std::size_t had = buf_.size();
            buf_.resize(had + kChunk);
            in_.read(buf_.data() + had, std::streamsize(kChunk));
            // Cut back to what was really read; a read shorter than the chunk puts the stream in a
            // failed state, which ends the reading.
            buf_.resize(had + std::size_t(in_.gcount()));
            if (!in_) eof_ = true;
        }
        return buf_.size() >= need;
    }

    void readAnsi(std::string& line) {
        // A line longer than the buffered text is gathered over several rounds: the rest of the
        // buffer is appended, then fill brings the next chunk.
        while (fill(1)) {
            const std::size_t end = buf_.find('\n', pos_);
            if (end != std::string::npos) {
                line.append(buf_, pos_, end - pos_);
                pos_ = end + 1;
                return;
            }
            line.append(buf_, pos_);
            pos_ = buf_.size();
        }
    }

    // The caller must have made two bytes available with fill(2).
    char32_t unit() {
        const auto lo = static_cast<unsigned char>(buf_[pos_]);
        const auto hi = static_cast<unsigned char>(buf_[pos_ + 1]);
        pos_ += 2;
        return char32_t(lo | (hi << 8));
    }

    void readUtf16(std::string& line) {
        while (fill(2)) {
            char32_t c = unit();
            // The second unit is only looked at here. If it is no low surrogate it stays in the
            // buffer and is read as a character of its own.
            if (isHighSurrogate(c) && fill(2)) {
                const auto low =
                    static_cast<unsigned char>(buf_[pos_]) | (static_cast<unsigned char>(buf_[pos_ + 1]) << 8);
                if (isLowSurrogate(char32_t(low))) c = combine(c, unit());
            }
            if (c == '\n') return;
            const auto b = unicodeToAnsi(c);
            // Noted and not refused here, because the parser lets such characters stand in comment
            // lines.
            if (!b && !foreign_) foreign_ = c;
            line += b ? char(*b) : '?';
        }
        if (fill(1)) {  // half a character at the end of the text
            // Without this step the odd byte would stay buffered, and next would return an empty
            // line for ever.
            ++pos_;
            if (!foreign_) foreign_ = 0xFFFD;
        }
    }

    std::istream& in_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool started_ = false;
    bool eof_ = false;
    bool utf16_ = false;
    std::size_t number_ = 0;
    char32_t foreign_ = 0;
};

class Parser {
public:
    Parser(std::istream& in, const std::function<Status(TextOp&)>& apply, ImportError* error)
        : reader_(in), apply_(apply), error_(error) {}

    Status run() {
        std::string line;
        bool header = false;
        while (reader_.next(line)) {
            const std::string_view t = trimBlanks(line);
            if (!header) {
                if (t.empty()) continue;
                // Blank lines may come before the header but comments may not: a line starting
                // with ; is refused here.
                if (t != kRegFileHeader && t != "REGEDIT4")
                    return refuse("expected \"" + std::string(kRegFileHeader) + "\"");
                header = true;
                continue;
            }
            if (t.empty() || t.front() == ';') continue;
            // Tested after comments are skipped. From here on a '?' that stands for a lost
            // character cannot end up in a name or a value.
            if (reader_.foreign()) return refuse(outsideCodePage(reader_.foreign()));
            if (t.front() == '[') {
                if (!section(t)) return status_;
            } else if (t.front() == '"' || t.front() == '@') {
                if (!value(t)) return status_;
            } else {
                return refuse("expected a [key] line or a value line");
            }
        }
        // Checked before the missing header, so that a text that cannot be read is not reported as
        // a malformed one.
        if (reader_.failed()) return failWith(ERROR_READ_FAULT, "the text cannot be read");
        if (!header) return refuse("expected \"" + std::string(kRegFileHeader) + "\"");
        return ok();
    }

private:
    Status failWith(DWORD code, std::string message) {
        if (error_) *error_ = {std::max<std::size_t>(reader_.number(), 1), std::move(message)};
        status_ = Status::failure(code);
        return status_;
    }
    // A malformed line: the text is refused.
    Status refuse(std::string message) { return failWith(ERROR_INVALID_DATA, std::move(message)); }
    // For the helpers that return bool: false means that status_ holds the failure, which run then
    // returns.
    bool reject(std::string message) {
        (void)refuse(std::move(message));
        return false;
    }

    bool emit(TextOp& op) {
        if (auto s = apply_(op); !s) {
            // The callback's own error code is kept. The line is the operation's, not the
            // reader's, which has moved on when a hex list spans several lines.
            if (error_) *error_ = {op.line, errorName(s.error())};
            status_ = s;
            return false;
        }
        return true;
    }

    // What a name must not hold to be written back; nullopt when it may be stored.
    static std::optional<std::string> nameProblem(std::string_view name, const char* what) {
        if (name.find('\0') != std::string_view::npos) return std::string(what) + " holds a NUL character";
        if (hasLineBreak(name)) return std::string(what) + " holds a line break";
        return std::nullopt;
    }

    bool section(std::string_view t) {
        // Also turns away a lone "[", so t has at least two characters and the length in the next
        // line cannot wrap below zero.
        if (t.back() != ']') return reject("a key line ends with ]");
        std::string_view inner = t.substr(1, t.size() - 2);
        const bool remove = !inner.empty() && inner.front() == '-';
        if (remove) inner.remove_prefix(1);
        auto key = parseKeyPath(inner);
        if (!key) return reject("not a key path: " + std::string(inner));
        // Checks one component at a time: for A\BC the part is A and two characters go, then BC,
        // where min stops at the end because no backslash follows.
        for (std::string_view rest = key->subkey; !rest.empty();) {
            const std::string_view part = rest.substr(0, rest.find('\\'));
            if (auto problem = nameProblem(part, "a key name")) return reject(*problem);
            if (part.size() > kMaxKeyNameLength) return reject("a key name is longer than 255 characters");
            rest.remove_prefix(std::min(rest.size(), part.size() + 1));
        }
        Path parts;
        if (!splitSubkey(key->subkey, parts)) return reject("not a key path: " + std::string(inner));
        // Counts the components below the predefined key, which is not one of them.
        if (parts.size() > kMaxKeyDepth)
            return reject("a key more than " + std::to_string(kMaxKeyDepth) + " levels deep");
        if (remove && parts.empty())
            return reject(std::string(rootName(key->root)) + " is a predefined key: never deleted");
        // Each key directly under HKEY_USERS is a user's hive (.DEFAULT, a SID).
        if (remove && key->root == HKEY_USERS && parts.size() == 1)
            return reject("HKEY_USERS\\" + std::string(parts[0]) +
                          " is a user's key, which Windows holds: never deleted");
        TextOp op{reader_.number(), key->root, {}};
        op.op.kind = remove ? StoreOp::DeleteTree : StoreOp::CreateKey;
        op.op.path.assign(parts.begin(), parts.end());
        // Kept before apply takes it: apply may change what it is given.
        current_ = remove ? std::nullopt : std::optional<TextOp>(op);
        return emit(op);
    }

    // A quoted text at the start of s; s moves past its closing quote.
    bool quoted(std::string_view& s, std::string& out) {
        out.clear();
        // Starts at 1 because the caller has seen the opening quote. s moves only when the closing
        // quote is found, and out gets the text with its escapes resolved.
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '"') {
                s.remove_prefix(i + 1);
                return true;
            }
            if (s[i] == '\\') {
                // A backslash as the last character escapes nothing, so the text counts as
                // unclosed.
                if (++i == s.size()) break;
                if (s[i] != '\\' && s[i] != '"') return reject(std::string("unknown escape \\") + s[i]);
            }
            out += s[i];
        }
        return reject("a quoted text has no closing quote");
    }

    bool value(std::string_view t) {
        // current_ is empty before the first key line and after a [-key] line, so a value there is
        // refused and does not land in an earlier key.
        if (!current_) return reject("a value line outside a [key] section");
        // A fresh copy for each value, since the callback may change what it gets; BelowTarget in
        // registry.cpp, for one, cuts the path. Each branch below sets the kind, which is still
        // CreateKey here.
        TextOp op = *current_;
        op.line = reader_.number();
        std::string_view s = t;
        if (s.front() == '@') {
            s.remove_prefix(1);
        } else {
            if (!quoted(s, op.op.name)) return false;
            if (op.op.name.size() > kMaxValueNameLength) return reject("a value name is longer than 16383 characters");
            if (auto problem = nameProblem(op.op.name, "a value name")) return reject(*problem);
        }
        s = trimLeft(s);
        if (s.empty() || s.front() != '=') return reject("expected = after the value name");
        s = trimLeft(s.substr(1));

        if (s == "-") {
            op.op.kind = StoreOp::DeleteValue;
        } else if (!s.empty() && s.front() == '"') {
            std::string text;
            if (!quoted(s, text)) return false;
            if (!trimBlanks(s).empty()) return reject("text after the closing quote");
            // Restores the zero that the quoted form leaves out, so "YES" is stored as 59 45 53
            // 00.
            text += '\0';
            op.op.kind = StoreOp::SetValue;
            op.op.type = REG_SZ;
            const auto b = bytesOf(text);
            op.op.data.assign(b.begin(), b.end());
        } else if (startsWithNoCase(s, "dword:")) {
            auto d = parseHexNumber(s.substr(6), 8);
            if (!d) return reject("dword: takes 1 to 8 hex digits");
            op.op.kind = StoreOp::SetValue;
            op.op.type = REG_DWORD;
            // Least significant byte first: dword:1 is stored as 01 00 00 00.
            for (int i = 0; i < 4; ++i) op.op.data.push_back(std::byte((*d >> (8 * i)) & 0xFF));
        } else if (startsWithNoCase(s, "hex")) {
            s.remove_prefix(3);
            op.op.type = REG_BINARY;
            if (!s.empty() && s.front() == '(') {
                const std::size_t close = s.find(')');
                // The type is itself in hex, so hex(10) means type 16. Empty parentheses give no
                // number and are refused.
                auto type = close == std::string_view::npos ? std::nullopt : parseHexNumber(s.substr(1, close - 1), 8);
                if (!type) return reject("hex(N): takes a type of 1 to 8 hex digits");
                op.op.type = *type;
                s.remove_prefix(close + 1);
            }
            if (s.empty() || s.front() != ':') return reject("expected : after hex");
            op.op.kind = StoreOp::SetValue;
            if (!hexBytes(s.substr(1), op.op.data)) return false;
            // Only the text types are converted; for other types the listed bytes are the value,
            // even in a UTF-16 file.
            if (reader_.utf16() && isTextType(op.op.type) && !narrow(op.op.data)) return false;
        } else {
            return reject("unrecognised value data");
        }
        return emit(op);
    }

    // Comma-separated bytes; a line ending in a backslash continues on the
    // next. Read line by line: a long list is never held as text.
    bool hexBytes(std::string_view first, std::vector<std::byte>& out) {
        const std::string bad = "a hex list holds bytes of 1 or 2 hex digits separated by commas";
        std::string piece;  // the text since the last comma
        std::string line;
        bool comma = false;
        std::string_view part = trimBlanks(first);
        while (true) {
            const bool more = !part.empty() && part.back() == '\\';
            if (more) part.remove_suffix(1);
            for (std::size_t cut; (cut = part.find(',')) != std::string_view::npos;) {
                // piece keeps the text since the last comma across a line change, so a byte whose
                // digits are split by a continuation is still read as one.
                piece += part.substr(0, cut);
                auto b = parseHexNumber(trimBlanks(piece), 2);
                if (!b) return reject(bad);
                out.push_back(std::byte(*b));
                piece.clear();
                comma = true;
                part.remove_prefix(cut + 1);
            }
            piece += part;
            // Continued lines without a comma would otherwise let piece grow as long as the file.
            if (piece.size() > kMaxHexPiece) return reject(bad);
            if (!more) break;
            if (!reader_.next(line)) return reject("the file ends inside a hex list");
            if (reader_.foreign()) return reject(outsideCodePage(reader_.foreign()));
            part = trimBlanks(line);
        }
        // "hex:" alone is an empty value. After a comma another byte has to follow: "01,02" adds
        // 02 below, while "01," is refused.
        if (!comma && trimBlanks(piece).empty()) return true;
        auto b = parseHexNumber(trimBlanks(piece), 2);
        if (!b) return reject(bad);
        out.push_back(std::byte(*b));
        return true;
    }

    // UTF-16LE data to 8-bit text.
    bool narrow(std::vector<std::byte>& data) {
        // The unit lambda below reads bytes i and i + 1, which an even size keeps in range.
        if (data.size() % 2) return reject("text data in a UTF-16 file is UTF-16: it has an even number of bytes");
        std::vector<std::byte> out;
        out.reserve(data.size() / 2);
        auto unit = [&](std::size_t i) { return char32_t(unsigned(data[i]) | (unsigned(data[i + 1]) << 8)); };
        for (std::size_t i = 0; i < data.size(); i += 2) {
            char32_t c = unit(i);
            if (isHighSurrogate(c) && i + 2 < data.size() && isLowSurrogate(unit(i + 2))) {
                c = combine(c, unit(i + 2));
                i += 2;
            }
            const auto b = unicodeToAnsi(c);
            if (!b) return reject(outsideCodePage(c));
            out.push_back(std::byte(*b));
        }
        // Replaced only once all characters are converted. As an example, 41 00 AC 20 becomes 41
        // 80 in Windows-1252.
        data = std::move(out);
        return true;
    }

    LineReader reader_;
    const std::function<Status(TextOp&)>& apply_;
    ImportError* error_;
    Status status_;
    std::optional<TextOp> current_;
};

}  // namespace

void appendHeader(std::string& out) {
    out += kRegFileHeader;
    out += kEol;
    out += kEol;
}

bool appendValue(std::string& out, const RegValue& v, RegEncoding encoding) {
    // Refused before anything is written, so out is unchanged when this returns false.
    if (hasLineBreak(v.name)) return false;
    const std::size_t lineStart = out.size();
    if (v.name.empty()) out += '@';
    else appendQuoted(out, v.name);
    out += '=';
    if (plainText(v)) {
        appendQuoted(out, textOf(std::span(v.data).first(v.data.size() - 1)));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        // Goes from the last byte to the first: 01 00 00 00 becomes dword:00000001. A REG_DWORD of
        // another size goes out as hex(4) below, which keeps its length.
        for (int i = 3; i >= 0; --i) d = (d << 8) | DWORD(v.data[std::size_t(i)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(d));
        out += buf;
    } else {
        char buf[24];
        if (v.type == REG_BINARY) std::snprintf(buf, sizeof buf, "hex:");
        else std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        out += buf;
        if (encoding == RegEncoding::Utf16 && isTextType(v.type)) {
            // Each stored byte becomes a two-byte unit, 59 turning into 59,00; the parser's narrow
            // undoes this when it reads a UTF-16 file.
            std::string wide;
            wide.reserve(v.data.size() * 2);
            for (std::byte b : v.data) appendUtf16(wide, ansiToUnicode(static_cast<unsigned char>(b)));
            appendHex(out, lineStart, bytesOf(wide));
        } else {
            appendHex(out, lineStart, v.data);
        }
    }
    out += kEol;
    return true;
}

// The mark in front is what LineReader recognises. The values in text must have been written with
// RegEncoding::Utf16, or their hex data would be narrowed on reading without having been widened.
std::string toUtf16Text(std::string_view text) {
    std::string out = "\xFF\xFE";
    out.reserve(2 + text.size() * 2);
    for (char c : text) appendUtf16(out, ansiToUnicode(static_cast<unsigned char>(c)));
    return out;
}

SectionWriter::SectionWriter(std::string& out, std::string path, RegEncoding encoding)
    : out_(out), root_(std::move(path)), encoding_(encoding) {}

Status SectionWriter::add(std::size_t depth, std::string_view name, const std::vector<RegValue>& values) {
    if (depth == 0) {
        path_ = root_;
    } else {
        // ends_[d] is the length of the path down to the latest key at depth d. With root
        // HKEY_USERS\A it is 12 at depth 0; after B, a sibling C cuts the path back to 12 and
        // gives HKEY_USERS\A\C. Keys must therefore come parent first, beginning with depth 0.
        path_.resize(ends_[depth - 1]);
        path_ += '\\';
        path_ += name;
    }
    ends_.resize(depth + 1);
    ends_[depth] = path_.size();
    // At depth 0 the whole path is new and is tested; further down the parents have passed
    // already, so the name is enough.
    if (hasLineBreak(depth == 0 ? std::string_view(path_) : name)) return fail(ERROR_INVALID_NAME);
    out_ += '[';
    out_ += path_;
    out_ += ']';
    out_ += kEol;
    // A failure here leaves the section half written in out_, so the caller has to discard the
    // text.
    for (const RegValue& v : values)
        if (!appendValue(out_, v, encoding_)) return fail(ERROR_INVALID_NAME);
    out_ += kEol;
    return ok();
}

Status parseRegText(std::istream& in, const std::function<Status(TextOp&)>& apply, ImportError* error) {
    // The parser keeps references to in and apply, which is enough because it lives only for this
    // one expression. error may be null when the caller wants just the status.
    return Parser(in, apply, error).run();
}

}  // namespace win::detail
