#include "engine/src/item_paths.h"

#include <cstring>

#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

namespace savelane {

namespace {

std::string_view bounded(const char* text, std::size_t block) {
    return text ? std::string_view(text, ::strnlen(text, block)) : std::string_view();
}

// A version folder path: "X:\@\%" or "X:\@\^" and more.
bool insideVersionFolder(std::string_view path) {
    return path.size() >= 6 && win::driveLetter(path) && path.substr(1, 4) == ":\\@\\" &&
           (path[5] == '%' || path[5] == '^');
}

}  // namespace

std::string_view SourceOf(const BackupItem& item) { return bounded(item.SourcePath, 264); }
std::string_view BackupOf(const BackupItem& item) { return bounded(item.BackupPath, 300); }

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

std::string_view UpToLastBackslash(std::string_view path) {
    const std::size_t at = path.rfind('\\');
    return at == std::string_view::npos ? std::string_view() : path.substr(0, at + 1);
}

std::string_view BeforeLastBackslash(std::string_view path) {
    const std::size_t at = path.rfind('\\');
    return at == std::string_view::npos ? path : path.substr(0, at);
}

std::string_view AfterLastBackslash(std::string_view path) {
    const std::size_t at = path.rfind('\\');
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string_view SyncParent(std::string_view sourcePath) {
    std::string_view parent = BeforeLastBackslash(sourcePath);
    if (parent.size() > 2) parent = BeforeLastBackslash(parent);
    return parent;
}

std::string SearchPathOf(const BackupItem& item, int kind) {
    const std::string_view source = SourceOf(item);
    const std::string_view backup = BackupOf(item);
    switch (kind) {
        case 2: return std::string(backup) + std::string(From(source, SyncParent(source).size() + 1));
        case -1: return std::string(backup) + (HasWildcard(source) ? std::string(AfterLastBackslash(source)) : "");
        default: return std::string(source);
    }
}

std::string SearchFolderOf(const BackupItem& item, int kind) {
    return std::string(BeforeLastBackslash(SearchPathOf(item, kind)));
}

std::optional<std::string> MappedBase(const BackupItem& item, int kind) {
    const std::string_view source = SourceOf(item);
    const std::string_view backup = BackupOf(item);
    const std::string_view tested = kind == 1 ? source : backup;
    const auto testedAttributes = win::getFileAttributes(tested);
    const bool testedIsFolder = !testedAttributes || (*testedAttributes & win::FILE_ATTRIBUTE_DIRECTORY);
    if (kind == 1 && testedAttributes && !testedIsFolder) return std::string(backup);
    if (backup.size() <= 3) return std::string(UpToLastBackslash(source));
    const std::string_view search = insideVersionFolder(backup) ? From(backup, 15) : From(backup, 2);
    const std::size_t at = search.empty() ? std::string_view::npos : source.rfind(search);
    if (at == std::string_view::npos) return std::nullopt;
    if (testedIsFolder)
        return std::string(source.substr(0, at)) + "\\" + std::string(AfterLastBackslash(BeforeLastBackslash(source))) +
               "\\";
    return std::string(source.substr(0, at + 1));
}

std::optional<std::string> StagedOriginalPath(std::string_view stagedPath) {
    const std::string prefix = win::getWindowsDirectory() + "\\Quillet\\";
    if (stagedPath.size() <= prefix.size() || !win::startsWithNoCase(stagedPath, prefix)) return std::nullopt;
    const char letter = stagedPath[prefix.size()];
    return std::string(1, letter) + ":" + std::string(From(stagedPath, prefix.size() + 1));
}

std::optional<std::string> StagedToOriginal(std::string_view sourcePath) {
    auto original = StagedOriginalPath(sourcePath);
    if (!original) return std::nullopt;
    return std::string(UpToLastBackslash(*original));
}

std::optional<std::string> StagedBackupTarget(const BackupItem& item, std::string_view stagedPath) {
    auto original = StagedOriginalPath(stagedPath);
    if (!original) return std::nullopt;
    return std::string(BackupOf(item)) + std::string(From(*original, 3));
}

}  // namespace savelane
