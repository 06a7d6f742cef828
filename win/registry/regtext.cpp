#include "win/registry/regtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "win/base/strings.h"

namespace win::detail {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kMaxLine = 80;  // a wrapped hex line, its backslash included
constexpr char kHexDigits[] = "0123456789abcdef";

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// A REG_SZ written as "text": its bytes are one text and exactly one zero.
bool plainText(const RegValue& v) {
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != std::byte{0}) return false;
    const std::string_view text = textOf(std::span(v.data).first(v.data.size() - 1));
    return text.find('\0') == std::string_view::npos && !hasLineBreak(text);
}

void appendHex(std::string& out, std::size_t lineStart, std::span<const std::byte> data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const bool last = i + 1 == data.size();
        const std::size_t piece = last ? 2 : 3;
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
    if (s.empty() || s.size() > maxDigits) return std::nullopt;
    DWORD v = 0;
    for (char c : s) {
        const int d = hexValue(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | DWORD(d);
    }
    return v;
}

class Parser {
  public:
    Parser(std::string_view text, std::vector<TextOp>& ops, ImportError* error)
        : text_(text), ops_(ops), error_(error) {}

    bool run() {
        std::string_view line;
        bool header = false;
        while (nextLine(line)) {
            const std::string_view t = trimBlanks(line);
            if (!header) {
                if (t.empty()) continue;
                if (t != kRegFileHeader && t != "REGEDIT4")
                    return fail("expected \"" + std::string(kRegFileHeader) + "\"");
                header = true;
                continue;
            }
            if (t.empty() || t.front() == ';') continue;
            if (t.front() == '[') {
                if (!section(t)) return false;
            } else if (t.front() == '"' || t.front() == '@') {
                if (!value(t)) return false;
            } else {
                return fail("expected a [key] line or a value line");
            }
        }
        if (!header) {
            lineNo_ = std::max<std::size_t>(lineNo_, 1);
            return fail("expected \"" + std::string(kRegFileHeader) + "\"");
        }
        return true;
    }

  private:
    bool nextLine(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', pos_);
        line =
            text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNo_;
        return true;
    }

    bool fail(std::string message) {
        if (error_) *error_ = {lineNo_, std::move(message)};
        return false;
    }

    bool section(std::string_view t) {
        if (t.back() != ']') return fail("a key line ends with ]");
        std::string_view inner = t.substr(1, t.size() - 2);
        const bool remove = !inner.empty() && inner.front() == '-';
        if (remove) inner.remove_prefix(1);
        auto key = parseKeyPath(inner);
        Path parts;
        if (!key) return fail("not a key path: " + std::string(inner));
        if (auto s = splitSubkey(key->subkey, parts); !s)
            return fail(s.error() == ERROR_INVALID_PARAMETER
                            ? "a key name is longer than 255 characters"
                            : "not a key path: " + std::string(inner));
        TextOp op{lineNo_, key->root, {}};
        op.op.kind = remove ? StoreOp::DeleteTree : StoreOp::CreateKey;
        op.op.path.assign(parts.begin(), parts.end());
        ops_.push_back(op);
        current_ = remove ? std::nullopt : std::optional<TextOp>(std::move(op));
        return true;
    }

    // A quoted text at the start of s; s moves past its closing quote.
    bool quoted(std::string_view& s, std::string& out) {
        out.clear();
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '"') {
                s.remove_prefix(i + 1);
                return true;
            }
            if (s[i] == '\\') {
                if (++i == s.size()) break;
                if (s[i] != '\\' && s[i] != '"')
                    return fail(std::string("unknown escape \\") + s[i]);
            }
            out += s[i];
        }
        return fail("a quoted text has no closing quote");
    }

    bool value(std::string_view t) {
        if (!current_) return fail("a value line outside a [key] section");
        TextOp op = *current_;
        op.line = lineNo_;
        std::string_view s = t;
        if (s.front() == '@') {
            s.remove_prefix(1);
        } else {
            if (!quoted(s, op.op.name)) return false;
            if (op.op.name.size() > kMaxValueNameLength)
                return fail("a value name is longer than 16383 characters");
        }
        s = trimLeft(s);
        if (s.empty() || s.front() != '=') return fail("expected = after the value name");
        s = trimLeft(s.substr(1));

        if (s == "-") {
            op.op.kind = StoreOp::DeleteValue;
        } else if (!s.empty() && s.front() == '"') {
            std::string text;
            if (!quoted(s, text)) return false;
            if (!trimBlanks(s).empty()) return fail("text after the closing quote");
            text += '\0';
            op.op.kind = StoreOp::SetValue;
            op.op.type = REG_SZ;
            const auto b = bytesOf(text);
            op.op.data.assign(b.begin(), b.end());
        } else if (startsWithNoCase(s, "dword:")) {
            auto d = parseHexNumber(s.substr(6), 8);
            if (!d) return fail("dword: takes 1 to 8 hex digits");
            op.op.kind = StoreOp::SetValue;
            op.op.type = REG_DWORD;
            for (int i = 0; i < 4; ++i) op.op.data.push_back(std::byte((*d >> (8 * i)) & 0xFF));
        } else if (startsWithNoCase(s, "hex")) {
            s.remove_prefix(3);
            op.op.type = REG_BINARY;
            if (!s.empty() && s.front() == '(') {
                const std::size_t close = s.find(')');
                auto type = close == std::string_view::npos
                                ? std::nullopt
                                : parseHexNumber(s.substr(1, close - 1), 8);
                if (!type) return fail("hex(N): takes a type of 1 to 8 hex digits");
                op.op.type = *type;
                s.remove_prefix(close + 1);
            }
            if (s.empty() || s.front() != ':') return fail("expected : after hex");
            op.op.kind = StoreOp::SetValue;
            if (!hexBytes(s.substr(1), op.op.data)) return false;
        } else {
            return fail("unrecognised value data");
        }
        ops_.push_back(std::move(op));
        return true;
    }

    // Comma-separated bytes; a line ending in a backslash continues on the next.
    bool hexBytes(std::string_view first, std::vector<std::byte>& out) {
        std::string all(trimBlanks(first));
        while (!all.empty() && all.back() == '\\') {
            all.pop_back();
            std::string_view next;
            if (!nextLine(next)) return fail("the file ends inside a hex list");
            all += trimBlanks(next);
        }
        std::string_view rest = all;
        if (trimBlanks(rest).empty()) return true;
        while (true) {
            const std::size_t comma = rest.find(',');
            auto b = parseHexNumber(trimBlanks(rest.substr(0, comma)), 2);
            if (!b) return fail("a hex list holds bytes of 1 or 2 hex digits separated by commas");
            out.push_back(std::byte(*b));
            if (comma == std::string_view::npos) return true;
            rest.remove_prefix(comma + 1);
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lineNo_ = 0;
    std::vector<TextOp>& ops_;
    ImportError* error_;
    std::optional<TextOp> current_;
};

}  // namespace

void appendHeader(std::string& out) {
    out += kRegFileHeader;
    out += kEol;
    out += kEol;
}

bool appendTree(std::string& out, const std::string& path, const RegNode& node) {
    if (hasLineBreak(path)) return false;
    out += '[';
    out += path;
    out += ']';
    out += kEol;
    for (const RegValue& v : node.values)
        if (!appendValue(out, v)) return false;
    out += kEol;
    for (const RegNode& child : node.children)
        if (!appendTree(out, path + "\\" + child.name, child)) return false;
    return true;
}

bool appendValue(std::string& out, const RegValue& v) {
    if (hasLineBreak(v.name)) return false;
    const std::size_t lineStart = out.size();
    if (v.name.empty())
        out += '@';
    else
        appendQuoted(out, v.name);
    out += '=';
    if (plainText(v)) {
        appendQuoted(out, textOf(std::span(v.data).first(v.data.size() - 1)));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = 0;
        for (int i = 3; i >= 0; --i) d = (d << 8) | DWORD(v.data[std::size_t(i)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(d));
        out += buf;
    } else {
        char buf[24];
        if (v.type == REG_BINARY)
            std::snprintf(buf, sizeof buf, "hex:");
        else
            std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        out += buf;
        appendHex(out, lineStart, v.data);
    }
    out += kEol;
    return true;
}

bool parseRegText(std::string_view text, std::vector<TextOp>& ops, ImportError* error) {
    ops.clear();
    return Parser(text, ops, error).run();
}

}  // namespace win::detail
