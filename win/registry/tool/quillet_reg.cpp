// quillet-reg: reads and writes the registry of a simulated machine, in
// registry text (see win/registry/regfile.h).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "machine/machine.h"
#include "win/base/strings.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"
#include "win/registry/regtext.h"

namespace {

// Ends the process, so callers can use a result right after checking it. They pass 2 when the
// machine, key, type or data cannot be used and 1 when the operation itself fails. Messages go to
// standard error to keep exported text on standard output unmixed.
[[noreturn]] void die(int code, const std::string& message) {
    std::cerr << "quillet-reg: " << message << "\n";
    std::exit(code);
}

// Must run before any registry call, since those use the current machine. A given folder replaces
// the current one; with an empty name the check below relies on what machine::current() finds by
// itself.
void useMachine(const std::string& dir) {
    if (!dir.empty()) {
        auto opened = machine::Machine::open(dir);
        if (!opened.machine) die(2, opened.error);
        machine::setCurrent(opened.machine);
    }
    if (!machine::current()) die(2, "no machine: " + machine::currentError() + " (or give --machine DIR)");
}

// Splits the text into a predefined root and the subkey below it. The subkey is empty when the
// text names only the root, which query and deleteItem handle separately.
win::KeyPath keyPath(const std::string& text) {
    auto key = win::parseKeyPath(text, true);
    if (!key) die(2, text + ": not a key (HKEY_CURRENT_USER\\..., HKLM\\..., ...)");
    return *key;
}

// "@" names the default value, as in registry text.
std::string valueName(const std::string& name) { return name == "@" ? std::string() : name; }

std::string fail(const std::string& what, win::DWORD error) { return what + ": " + win::errorName(error); }

// Registry text for a terminal: LF line ends.
void printLines(std::string text) {
    // Every CR is dropped, not only those before an LF. Only query prints this way; export writes
    // its bytes unchanged, since they may be UTF-16.
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    std::fwrite(out.data(), 1, out.size(), stdout);
}

int exportKey(const std::string& key, const std::string& output, bool utf16) {
    auto text = win::exportRegistry(key, utf16 ? win::RegEncoding::Utf16 : win::RegEncoding::Ansi);
    if (!text) die(1, fail(key.empty() ? "export" : key, text.error()));
    if (output.empty() || output == "-") {
        std::fwrite(text->data(), 1, text->size(), stdout);
        // Output may still sit in the buffer after fwrite, so a full disk or a closed pipe can
        // first show up at the flush.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Binary mode keeps the line ends and UTF-16 bytes exactly as produced. A failed open is not
    // checked here: it leaves the stream in a failed state, which the flush below reports along
    // with write errors.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(text->data(), std::streamsize(text->size()));
    if (!out.flush()) die(1, output + ": cannot write");
    return 0;
}

// Read as it is applied, a piece at a time: a large file is never held whole.
int importFile(const std::string& file) {
    std::ifstream opened;
    if (file != "-") {
        std::error_code ec;
        // Some platforms let a folder be opened as a file and fail only on reading, so it is
        // refused by name first. An error in this check counts as "not a folder" and is left for
        // the open to report.
        if (std::filesystem::is_directory(file, ec)) die(1, file + ": is a folder");
        opened.open(file, std::ios::binary);
        if (!opened) die(1, file + ": cannot read");
    }
    win::ImportError bad;
    if (auto s = win::importRegistry(file == "-" ? std::cin : opened, &bad); !s) {
        // A line number of zero means the failure belongs to no particular line, so the message
        // leaves it out.
        if (bad.line) die(1, file + ":" + std::to_string(bad.line) + ": " + bad.message + " (nothing imported)");
        die(1, file + ": " + bad.message + " (nothing imported)");
    }
    return 0;
}

// A null name shows the whole key, otherwise just that value. Output is collected in a string and
// printed at the end, so a failure midway leaves nothing on standard output.
int query(const std::string& keyText, const std::string* name) {
    const win::KeyPath key = keyPath(keyText);
    auto k = win::openKey(key.root, key.subkey);
    if (!k) die(1, fail(keyText, k.error()));
    std::string out;
    if (name) {
        auto v = k->readValue(valueName(*name));
        if (!v) die(1, fail(keyText + " " + *name, v.error()));
        win::detail::appendValue(out, *v);
        printLines(out);
        return 0;
    }
    auto values = k->values();
    auto subkeys = k->subkeyNames();
    // Either list may fail; the error of the values is reported first if both did.
    if (!values || !subkeys) die(1, fail(keyText, values ? subkeys.error() : values.error()));
    std::string path(win::rootName(key.root));
    // A subkey given with a trailing backslash is valid, so trailing backslashes are trimmed
    // below; otherwise the subkey lines would show two in a row.
    if (!key.subkey.empty()) path += "\\" + key.subkey;
    while (path.back() == '\\') path.pop_back();
    out += "[" + path + "]\n";
    for (const win::RegValue& v : *values) win::detail::appendValue(out, v);
    if (!subkeys->empty()) out += "\n";
    for (const std::string& s : *subkeys) out += "[" + path + "\\" + s + "]\n";
    printLines(out);
    return 0;
}

std::optional<win::DWORD> typeNamed(const std::string& name) {
    constexpr std::pair<const char*, win::DWORD> kTypes[] = {
        {"REG_NONE", win::REG_NONE},     {"REG_SZ", win::REG_SZ},       {"REG_EXPAND_SZ", win::REG_EXPAND_SZ},
        {"REG_BINARY", win::REG_BINARY}, {"REG_DWORD", win::REG_DWORD}, {"REG_MULTI_SZ", win::REG_MULTI_SZ},
    };
    for (const auto& [n, t] : kTypes)
        if (win::equalsNoCase(name, n)) return t;
    return std::nullopt;
}

// Commas and spaces are dropped wherever they stand, so "01,ff" and "01 FF" both give the bytes 01
// FF. An odd number of digits, as in "1 23", gives nullopt, while empty text gives an empty string
// and is valid.
std::optional<std::string> hexBytes(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ',' && c != ' ') digits += c;
    if (digits.size() % 2) return std::nullopt;
    // Gives a meaningful result only for hex digits, so the check in the loop must come before its
    // use. 'F' becomes 'f' - 'a' + 10 = 15, and "4F" then 4 * 16 + 15 = 79.
    auto nibble = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : win::toLowerAscii(c) - 'a' + 10;
    };
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return std::nullopt;
        out += char(nibble(digits[i]) * 16 + nibble(digits[i + 1]));
    }
    return out;
}

// The bytes to store for DATA of a type, as `reg add` would store them.
std::string valueBytes(win::DWORD type, const std::string& data, bool hex) {
    // Declared to return a string, though die never returns, so that it can stand in the
    // conditional and return statements below.
    auto bad = [&]() -> std::string { die(2, "\"" + data + "\": not valid data for this type"); };
    if (hex || type == win::REG_BINARY || type == win::REG_NONE) {
        auto b = hexBytes(data);
        return b ? *b : bad();
    }
    if (type == win::REG_DWORD) {
        std::size_t used = 0;
        unsigned long long v = 0;
        try {
            // Base 0 takes the base from the prefix: "65" and "0x41" are the same number, and
            // "010" is octal 8. Text without a number, or one too large for the type, throws.
            v = std::stoull(data, &used, 0);
        } catch (const std::exception&) {
            return bad();
        }
        // stoull stops at the first character it cannot use, so "12x" is caught by comparing the
        // used length. "-1" wraps to a huge value and fails the range check.
        if (used != data.size() || v > 0xFFFFFFFFull) return bad();
        // Low byte first, as a DWORD is stored: 0x41 becomes 41 00 00 00.
        return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    }
    if (type == win::REG_MULTI_SZ) {
        // Strings separated by the two characters \0, as reg.exe takes them.
        std::string out;
        // The separator is a typed backslash followed by the digit 0. For a\0bc the loop writes
        // "a", a zero, "bc" and a zero, and the return adds the closing zero: 6 bytes. Empty data
        // skips the loop and stores that one zero alone.
        for (std::size_t from = 0; !data.empty();) {
            const std::size_t cut = data.find("\\0", from);
            out += data.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
            out += '\0';
            if (cut == std::string::npos) break;
            from = cut + 2;
        }
        return out + '\0';
    }
    return data + '\0';
}

int setValue(const std::string& keyText, const std::string& name, const std::string& typeText, const std::string& data,
             bool hex) {
    const win::KeyPath key = keyPath(keyText);
    const auto type = typeNamed(typeText);
    if (!type)
        die(2, typeText +
                   ": not a type (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, "
                   "REG_NONE)");
    // Type and data are checked before the key is created, so a mistyped command leaves no new key
    // behind.
    const std::string bytes = valueBytes(*type, data, hex);
    auto k = win::createKey(key.root, key.subkey);
    if (!k) die(1, fail(keyText, k.error()));
    if (auto s = k->setValue(valueName(name), *type, win::bytesOf(bytes)); !s)
        die(1, fail(keyText + " " + name, s.error()));
    return 0;
}

int deleteItem(const std::string& keyText, const std::string* name) {
    const win::KeyPath key = keyPath(keyText);
    // Opening first reports a missing key with its own error, before either kind of deletion is
    // tried.
    auto k = win::openKey(key.root, key.subkey);
    if (!k) die(1, fail(keyText, k.error()));
    if (name) {
        if (auto s = k->deleteValue(valueName(*name)); !s) die(1, fail(keyText + " " + *name, s.error()));
        return 0;
    }
    if (key.subkey.empty()) die(1, keyText + ": a predefined key cannot be deleted");
    // The whole subtree at once, as a [-KEY] line would.
    std::string text(win::kRegFileHeader);
    // deleteKey refuses a key that has subkeys, so the deletion goes through the importer instead.
    // For Software\A under the current user the text is the header, an empty line and
    // [-HKEY_CURRENT_USER\Software\A].
    text += "\r\n\r\n[-" + std::string(win::rootName(key.root)) + "\\" + key.subkey + "]\r\n";
    win::ImportError bad;
    if (!win::importRegistry(text, &bad)) die(1, keyText + ": cannot delete: " + bad.message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quillet-reg: the registry of a simulated machine, in registry text"};
    std::string machineDir;
    app.add_option("--machine", machineDir, "machine folder (default: $QUILLET_MACHINE)");
    app.require_subcommand(1);

    // The subcommands share these variables. That works because exactly one subcommand is accepted
    // per run, so no two of them fill the same variable.
    std::string key, output, file, name, type, data;
    bool hex = false;
    auto* exp = app.add_subcommand("export", "write a key with its subtree (default: all) as registry text");
    exp->add_option("KEY", key, "HKEY_CURRENT_USER\\..., HKLM\\..., ...");
    exp->add_option("-o,--output", output, "file to write (default: standard output)");
    bool utf16 = false;
    exp->add_flag("--utf16", utf16, "write as Windows' Registry Editor does: UTF-16LE with a byte-order mark");

    auto* imp =
        app.add_subcommand("import", "apply registry text (8-bit, UTF-16LE with a byte-order mark), all or nothing");
    imp->add_option("FILE", file, "file to read (- for standard input)")->required();

    auto* qry = app.add_subcommand("query", "show a key's values and subkeys, or one value (@ is the default)");
    qry->add_option("KEY", key)->required();
    // The option is kept so that count() can tell whether NAME was given at all; an empty string
    // would not show that.
    auto* qryName = qry->add_option("NAME", name);

    auto* set = app.add_subcommand("set", "set a value, creating the key");
    set->add_option("KEY", key)->required();
    set->add_option("NAME", name, "value name (@ is the default value)")->required();
    set->add_option("TYPE", type, "REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_NONE")->required();
    set->add_option("DATA", data, "text (stored with its zero), a number, hex bytes, or strings separated by \\0")
        ->required();
    set->add_flag("--hex", hex, "DATA is the exact bytes in hex, for any type");

    auto* del = app.add_subcommand("delete", "delete a key with its subtree, or one value");
    del->add_option("KEY", key)->required();
    auto* delName = del->add_option("NAME", name);

    // Returns from main on a usage error or after printing help, so --help works even when there
    // is no machine to open.
    CLI11_PARSE(app, argc, argv);
    useMachine(machineDir);

    if (*exp) return exportKey(key, output, utf16);
    if (*imp) return importFile(file);
    if (*qry) return query(key, qryName->count() ? &name : nullptr);
    if (*set) return setValue(key, name, type, data, hex);
    if (*del) return deleteItem(key, delName->count() ? &name : nullptr);
    return 2;
}
