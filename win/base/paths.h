#pragma once
// Windows path text: drives, folders, names and wildcard masks.
//
// Pure text work, no file access. Separators are backslashes; forward slashes
// are accepted and turned into backslashes by the normalising helpers.
// Roots are "X:\", "X:" (a drive without a folder) and "\\server\share".
//
//   auto p = win::splitPath("C:\\Docs\\a.txt");   // {"C:", "\\Docs\\", "a.txt"}
//   win::isDriveRoot("C:\\.\\");                  // true: still the root
//   win::matchesMask("README", "*.*");            // true, as FindFirstFile does

#include <string>
#include <string_view>

namespace win {

constexpr std::size_t MAX_PATH = 260;

struct PathParts {
    std::string_view drive;    // "C:" or "\\server\share", may be empty
    std::string_view folders;  // "\Docs\" (with its separators), may be empty
    std::string_view name;     // last component, may be empty
};

PathParts splitPath(std::string_view path);

inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The drive letter of "X:..." in upper case, or 0.
char driveLetter(std::string_view path);

// a + "\" + b, with exactly one separator between them; either may be empty.
std::string joinPath(std::string_view a, std::string_view b);

// "C:\a\b" -> "C:\a"; "C:\a" -> "C:\"; a root or a bare name -> "".
std::string parentPath(std::string_view path);

// The last component, ignoring one trailing separator: "C:\a\b\" -> "b".
std::string_view lastComponent(std::string_view path);

// '/' -> '\' and runs of separators collapsed, keeping a leading "\\".
std::string normaliseSeparators(std::string_view path);

// Lexical normal form: separators as above, "." dropped, ".." resolved (never
// above the root), trailing dots and blanks cut from each component as Win32
// does, "\\?\" prefixes removed, no trailing separator except on a root.
std::string normalisePath(std::string_view path);

// True for any spelling of a volume root: "C:", "c:/", "C:\.", "C:\\",
// "\\?\C:\", "C:\a\..", "\\server\share\".
bool isDriveRoot(std::string_view path);

// Matches a last path component against a mask the way FindFirstFile does:
// '*' any run, '?' one character (or none before a dot or at the end),
// "*.*" everything, "*." names without an extension. Case-insensitive.
bool matchesMask(std::string_view name, std::string_view mask);

}  // namespace win
