#include "win/shell/shell.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "machine/machine.h"
#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/res/images.h"
#include "win/shell/art.h"

namespace win {

namespace {

constexpr char kShellModule[] = "shell32.dll";

// The system lists' icons, in index order: the index of a kind never changes.
enum class Kind : int {
    File,
    Folder,
    OpenFolder,
    FixedDrive,
    RemovableDrive,
    CdDrive,
    NetworkDrive,
    Text,
    Program,
    Library,
    Picture,
    WebPage,
    Help,
    Archive,
};

struct KindInfo {
    unsigned shellIcon;    // its number in the shell's module
    const char* typeName;  // empty: the file's extension says it
};

constexpr KindInfo kKinds[] = {
    {0, ""},
    {3, "File Folder"},
    {4, "File Folder"},
    {8, "Local Disk"},
    {7, "Removable Disk"},
    {11, "CD Drive"},
    {9, "Network Drive"},
    {1, ""},
    {2, ""},
    {70, ""},
    {71, ""},
    {72, ""},
    {73, ""},
    {74, ""},
};

static_assert(std::size(kKinds) == std::size_t(Kind::Archive) + 1, "one row per kind");

struct Extension {
    const char* extension;
    Kind kind;
    const char* typeName;
};

constexpr Extension kExtensions[] = {
    {"txt", Kind::Text, "Text Document"},
    {"log", Kind::Text, "Text Document"},
    {"ini", Kind::Text, "Configuration Settings"},
    {"exe", Kind::Program, "Application"},
    {"com", Kind::Program, "MS-DOS Application"},
    {"bat", Kind::Program, "MS-DOS Batch File"},
    {"dll", Kind::Library, "Application Extension"},
    {"sys", Kind::Library, "System File"},
    {"drv", Kind::Library, "Device Driver"},
    {"bmp", Kind::Picture, "Bitmap Image"},
    {"ico", Kind::Picture, "Icon"},
    {"jpg", Kind::Picture, "JPEG Image"},
    {"jpeg", Kind::Picture, "JPEG Image"},
    {"gif", Kind::Picture, "GIF Image"},
    {"png", Kind::Picture, "PNG Image"},
    {"htm", Kind::WebPage, "HTML Document"},
    {"html", Kind::WebPage, "HTML Document"},
    {"chm", Kind::Help, "Compiled HTML Help File"},
    {"hlp", Kind::Help, "Help File"},
    {"zip", Kind::Archive, "Compressed Folder"},
    {"cab", Kind::Archive, "Cabinet File"},
};

std::string iconName(unsigned number) { return std::string(kShellModule) + "," + std::to_string(number); }

struct SystemLists {
    HIMAGELIST small = nullptr;
    HIMAGELIST large = nullptr;
};

const SystemLists& systemLists() {
    static const SystemLists lists = [] {
        SystemLists l;
        l.small = imageListCreate(16, 16, ILC_COLOR32 | ILC_MASK, int(std::size(kKinds)), 8);
        l.large = imageListCreate(32, 32, ILC_COLOR32 | ILC_MASK, int(std::size(kKinds)), 8);
        for (const KindInfo& k : kKinds) {
            const HICON icon = createIcon(iconName(k.shellIcon));
            (void)imageListAddIcon(l.small, icon);
            (void)imageListAddIcon(l.large, icon);
        }
        keepImageList(l.small);
        keepImageList(l.large);
        return l;
    }();
    return lists;
}

// What the shell makes of a path: its kind and its names.
struct Item {
    Kind kind = Kind::File;
    std::string displayName;
    std::string typeName;
};

Kind driveKind(UINT type) {
    switch (type) {
        case DRIVE_REMOVABLE: return Kind::RemovableDrive;
        case DRIVE_CDROM: return Kind::CdDrive;
        case DRIVE_REMOTE: return Kind::NetworkDrive;
        default: return Kind::FixedDrive;  // fixed, RAM disks, and a letter not (yet) there
    }
}

Item driveItem(char letter) {
    const std::string root = std::string(1, letter) + ":\\";
    Item item;
    item.kind = driveKind(getDriveType(root));
    item.typeName = kKinds[int(item.kind)].typeName;
    std::string label;
    if (auto volume = getVolumeInformation(root)) label = volume->label;
    item.displayName = (label.empty() ? item.typeName : label) + " (" + std::string(1, letter) + ":)";
    return item;
}

Item fileItem(std::string_view name, bool folder, bool open) {
    Item item;
    item.displayName = std::string(name);
    if (folder) {
        item.kind = open ? Kind::OpenFolder : Kind::Folder;
        item.typeName = kKinds[int(item.kind)].typeName;
        return item;
    }
    const std::size_t dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    for (const Extension& e : kExtensions)
        if (equalsNoCase(extension, e.extension)) {
            item.kind = e.kind;
            item.typeName = e.typeName;
            return item;
        }
    std::string upper(extension);
    std::transform(upper.begin(), upper.end(), upper.begin(), toUpperAscii);
    item.typeName = upper.empty() ? "File" : upper + " File";
    return item;
}

Item itemOf(std::string_view path, DWORD fileAttributes, UINT flags) {
    const bool open = flags & SHGFI_OPENICON;
    if (isDriveRoot(path) && driveLetter(path)) return driveItem(driveLetter(path));
    std::string name(lastComponent(path));
    if (flags & SHGFI_USEFILEATTRIBUTES) return fileItem(name, fileAttributes & FILE_ATTRIBUTE_DIRECTORY, open);
    const DWORD attributes = getFileAttributes(path).valueOr(INVALID_FILE_ATTRIBUTES);
    if (attributes == INVALID_FILE_ATTRIBUTES) return fileItem(name, false, open);  // from the name alone
    if (auto found = findFirst(normalisePath(path))) name = found->data().name;     // as the volume spells it
    return fileItem(name, attributes & FILE_ATTRIBUTE_DIRECTORY, open);
}

// One spelling per item: "E:", "e:\" and "E:\." are all "E:\".
std::string canonicalPath(std::string_view path) {
    const std::string full = normalisePath(getFullPathName(path).valueOr(std::string(path)));
    return isDriveRoot(full) && driveLetter(full) ? std::string(1, driveLetter(full)) + ":\\" : full;
}

// The machine's icon-not-ready fault: the shell has no icon for this item yet.
bool iconNotReady(std::string_view path) {
    machine::Machine* m = machine::current();
    if (!m || !m->faults().any(machine::FaultKind::IconNotReady)) return false;
    const std::string item = canonicalPath(path);
    for (const machine::Fault& f : m->faults().of(machine::FaultKind::IconNotReady))
        if (equalsNoCase(canonicalPath(f.path), item) && m->faults().fire(f.id)) return true;
    return false;
}

const detail::ShellArt* shellArt(unsigned number) {
    for (std::size_t i = 0; i < detail::kShellArtCount; ++i)
        if (detail::kShellArt[i].number == number) return &detail::kShellArt[i];
    return nullptr;
}

void copyText(char* out, std::size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

}  // namespace

HIMAGELIST systemImageList(bool smallIcons) { return smallIcons ? systemLists().small : systemLists().large; }

DWORD_PTR shGetFileInfo(std::string_view path, DWORD fileAttributes, SHFILEINFO* info, UINT flags) {
    if (path.empty() || !info) return 0;
    const Item item = itemOf(path, fileAttributes, flags);
    const bool wantsIcon = flags & (SHGFI_SYSICONINDEX | SHGFI_ICON);
    const int index = wantsIcon && iconNotReady(path) ? 0 : int(item.kind);
    if (wantsIcon) info->iIcon = index;
    if (flags & SHGFI_ICON) info->hIcon = imageListIcon(systemImageList(flags & SHGFI_SMALLICON), index);
    if (flags & SHGFI_DISPLAYNAME) copyText(info->szDisplayName, sizeof info->szDisplayName, item.displayName);
    if (flags & SHGFI_TYPENAME) copyText(info->szTypeName, sizeof info->szTypeName, item.typeName);
    if (flags & SHGFI_SYSICONINDEX) return reinterpret_cast<DWORD_PTR>(systemImageList(flags & SHGFI_SMALLICON));
    return 1;
}

HICON extractIcon(std::string_view file, UINT index) {
    return createIcon(std::string(file) + "," + std::to_string(index));
}

Result<Icon> shellIconImage(HICON icon) {
    const auto info = iconInfo(icon);
    const std::string name = info ? info->name : std::string();
    const std::size_t comma = name.rfind(',');
    if (comma == std::string::npos || !equalsNoCase(lastComponent(name.substr(0, comma)), kShellModule))
        return failure<Icon>(ERROR_RESOURCE_NAME_NOT_FOUND);
    unsigned number = 0;
    if (std::sscanf(name.c_str() + comma + 1, "%u", &number) != 1) return failure<Icon>(ERROR_RESOURCE_NAME_NOT_FOUND);
    const detail::ShellArt* art = shellArt(number);
    if (!art) art = shellArt(0);  // what the shell shows for an icon it lacks
    Icon out;
    out.id = int(art->number);
    out.bytes.assign(art->bytes, art->bytes + art->size);
    if (const auto image = inspectImage(out.bytes)) out.sizes = image->images;
    return out;
}

}  // namespace win
