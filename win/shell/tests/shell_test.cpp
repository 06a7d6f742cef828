// The shell's file information, system image lists, icons and taskbar on a
// machine with a drive of every type.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/shell/shell.h"
#include "win/ui/controls.h"
#include "win/ui/dialog.h"
#include "win/ui/window_ex.h"

namespace win {
namespace {

using machine::testing::TempMachine;

// The xp machine (C: fixed "SYSTEM", E: fixed "QUILLET") plus a CD-ROM
// without a label, a labelled removable drive and a network drive.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        machine::Profile p = pc.machine().profile();
        auto add = [&](char letter, machine::DriveType type, const char* label) {
            machine::Volume v;
            v.letter = letter;
            v.path = std::string("volumes/") + letter;
            v.label = label;
            v.type = type;
            v.ntDevice = "\\Device\\HarddiskVolume" + std::to_string(p.volumes.size() + 1);
            std::filesystem::create_directories(pc.folder() / v.path);
            p.volumes.push_back(v);
        };
        add('D', machine::DriveType::CdRom, "");
        add('F', machine::DriveType::Removable, "USBKEY");
        add('N', machine::DriveType::Remote, "SHARE");
        std::string error;
        EXPECT_TRUE(pc.machine().saveProfile(p, &error)) << error;
        EXPECT_TRUE(createDirectory("C:\\Docs"));
        for (const char* name :
             {"C:\\Docs\\notes.txt", "C:\\Docs\\Report.DOC", "C:\\Docs\\setup.exe", "C:\\Docs\\page.HTM"})
            EXPECT_TRUE(createFile(name, GENERIC_WRITE, 0, CREATE_NEW));
    }

    static std::string nameOf(HICON icon) {
        const auto info = iconInfo(icon);
        return info ? info->name : "?";
    }

    TempMachine pc;
};

TEST_F(ShellTest, EveryKindOfPathGetsItsIconAndNames) {
    struct Case {
        const char* path;
        UINT flags;
        int icon;
        const char* shellIcon;  // the icon at that index
        const char* displayName;
        const char* typeName;
    };
    const Case cases[] = {
        {"C:\\", 0, 3, "shell32.dll,8", "SYSTEM (C:)", "Local Disk"},
        {"D:", 0, 5, "shell32.dll,11", "CD Drive (D:)", "CD Drive"},
        {"F:\\", 0, 4, "shell32.dll,7", "USBKEY (F:)", "Removable Disk"},
        {"N:\\", 0, 6, "shell32.dll,9", "SHARE (N:)", "Network Drive"},
        {"Q:\\", 0, 3, "shell32.dll,8", "Local Disk (Q:)", "Local Disk"},  // no such drive
        {"C:\\Docs", 0, 1, "shell32.dll,3", "Docs", "File Folder"},
        {"c:\\docs\\", SHGFI_OPENICON, 2, "shell32.dll,4", "Docs", "File Folder"},
        {"c:\\docs\\NOTES.TXT", 0, 7, "shell32.dll,1", "notes.txt", "Text Document"},
        {"C:\\Docs\\Report.DOC", 0, 0, "shell32.dll,0", "Report.DOC", "DOC File"},
        {"C:\\Docs\\setup.exe", 0, 8, "shell32.dll,2", "setup.exe", "Application"},
        {"C:\\Docs\\page.HTM", 0, 11, "shell32.dll,72", "page.HTM", "HTML Document"},
        {"C:\\Missing\\Quillet.chm", 0, 12, "shell32.dll,73", "Quillet.chm", "Compiled HTML Help File"},
        {"C:\\Missing\\noext", 0, 0, "shell32.dll,0", "noext", "File"},
        {"C:\\Missing\\What*?", 0, 0, "shell32.dll,0", "What*?", "File"},  // no name a volume could hold
        {"X:\\Anything", SHGFI_USEFILEATTRIBUTES, 0, "shell32.dll,0", "Anything", "File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const bool small : {true, false}) {
            const UINT flags = c.flags | SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME |
                               (small ? SHGFI_SMALLICON : SHGFI_LARGEICON);
            SHFILEINFO info;
            const auto list = reinterpret_cast<HIMAGELIST>(shGetFileInfo(c.path, 0, &info, flags));
            EXPECT_EQ(list, systemImageList(small));
            EXPECT_EQ(info.iIcon, c.icon);
            EXPECT_EQ(info.hIcon, imageListIcon(list, c.icon));
            EXPECT_EQ(nameOf(info.hIcon), c.shellIcon);
            EXPECT_STREQ(info.szDisplayName, c.displayName);
            EXPECT_STREQ(info.szTypeName, c.typeName);
        }
    }
    SHFILEINFO folder;
    EXPECT_EQ(
        shGetFileInfo("X:\\Anything", FILE_ATTRIBUTE_DIRECTORY, &folder, SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES),
        reinterpret_cast<DWORD_PTR>(systemImageList(false)));
    EXPECT_EQ(folder.iIcon, 1);
    SHFILEINFO longType;  // a type name longer than its field is cut, and stays terminated
    std::memset(longType.szTypeName, 'x', sizeof longType.szTypeName);
    (void)shGetFileInfo("C:\\Missing\\x." + std::string(100, 'a'), 0, &longType, SHGFI_TYPENAME);
    EXPECT_EQ(std::string(longType.szTypeName), std::string(79, 'A'));
    SHFILEINFO none;
    EXPECT_EQ(shGetFileInfo("", 0, &none, SHGFI_SYSICONINDEX), 0u);
    EXPECT_EQ(shGetFileInfo("C:\\", 0, nullptr, SHGFI_SYSICONINDEX), 0u);
}

TEST_F(ShellTest, TheSamePathKeepsItsIndexWhileTheListsGrow) {
    SHFILEINFO first, again;
    (void)shGetFileInfo("C:\\Docs\\notes.txt", 0, &first, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    const HIMAGELIST small = systemImageList(true);
    const int added = imageListAddIcon(small, extractIcon("C:\\Tools\\tool.exe", 0));
    (void)shGetFileInfo("C:\\DOCS\\NOTES.TXT", 0, &again, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    EXPECT_EQ(again.iIcon, first.iIcon);
    EXPECT_EQ(nameOf(imageListIcon(small, again.iIcon)), "shell32.dll,1");
    EXPECT_TRUE(imageListRemove(small, added));
}

TEST_F(ShellTest, AnIconNotBuiltYetIsIndexZeroUntilTheFaultIsSpent) {
    machine::Fault f;
    f.kind = machine::FaultKind::IconNotReady;
    f.path = "e:";
    f.remaining = 2;
    const auto id = pc.machine().faults().add(f);
    auto icon = [](const char* path) {
        SHFILEINFO info;
        (void)shGetFileInfo(path, 0, &info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
        return info.iIcon;
    };
    EXPECT_EQ(icon("C:\\"), 3);  // another drive is not concerned
    EXPECT_EQ(icon("E:\\"), 0);
    EXPECT_EQ(icon("E:"), 0);
    EXPECT_EQ(icon("E:\\"), 3);
    SHFILEINFO names;  // only the icon waits; names come at once
    (void)shGetFileInfo("E:\\", 0, &names, SHGFI_DISPLAYNAME);
    EXPECT_STREQ(names.szDisplayName, "QUILLET (E:)");
    for (const machine::Fault& listed : pc.machine().faults().list())
        if (listed.id == id) {
            EXPECT_EQ(listed.fired, 2u);
        }
}

// The lists are the process's: attached by whoever asks, detached or dropped
// by views, never destroyed by a caller.
TEST_F(ShellTest, TheSystemListsOutliveEveryoneWhoAttachesThem) {
    SHFILEINFO info;
    const auto small =
        reinterpret_cast<HIMAGELIST>(shGetFileInfo("C:\\", 0, &info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    const auto large = reinterpret_cast<HIMAGELIST>(shGetFileInfo("C:\\", 0, &info, SHGFI_SYSICONINDEX));
    ASSERT_NE(small, large);
    EXPECT_EQ(imageListIconSize(small), (SIZE{16, 16}));
    EXPECT_EQ(imageListIconSize(large), (SIZE{32, 32}));
    const int count = imageListCount(small);
    EXPECT_EQ(count, 14);

    EXPECT_FALSE(imageListDestroy(small));
    EXPECT_FALSE(imageListDestroy(large));

    // A view that does not share its lists destroys them with itself: not these.
    DialogTemplate t;
    t.style = WS_POPUP;
    t.rect = {0, 0, 100, 100};
    ControlTemplate view;
    view.id = 201;
    view.kind = ControlKind::ListView;
    view.style = WS_CHILD | WS_VISIBLE | LVS_REPORT;
    view.rect = {0, 0, 100, 100};
    t.controls.push_back(view);
    for (int round = 0; round < 2; ++round) {
        Dialog dialog(t);
        ASSERT_TRUE(dialog.create());
        ListView list(dialog.item(201));
        (void)list.setImageList(small, LVSIL_SMALL);
        EXPECT_EQ(list.imageList(LVSIL_SMALL), small);
        if (round == 1) {
            EXPECT_EQ(list.setImageList(nullptr, LVSIL_SMALL), small);  // detached first
        }
        ASSERT_TRUE(dialog.destroyWindow());
    }
    EXPECT_EQ(imageListCount(small), count);
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(shGetFileInfo("C:\\", 0, &info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON)),
              small);
}

TEST_F(ShellTest, EveryIconOfTheListsIsDrawnAndOthersFallBackToTheFile) {
    const HIMAGELIST small = systemImageList(true);
    for (int i = 0; i < 14; ++i) {
        const std::string name = nameOf(imageListIcon(small, i));
        auto image = shellIconImage(imageListIcon(small, i));
        ASSERT_TRUE(image) << name;
        EXPECT_EQ("shell32.dll," + std::to_string(image->id), name);
        EXPECT_EQ(image->sizes, (std::vector<ImageSize>{{16, 16, 32}, {32, 32, 32}})) << name;
    }
    for (UINT suiteIcon : {10u, 43u, 44u, 47u, 109u, 199u}) {
        auto image = shellIconImage(extractIcon("C:\\WINDOWS\\system32\\shell32.dll", suiteIcon));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->id, int(suiteIcon));
    }
    auto missing = shellIconImage(extractIcon("C:\\WINDOWS\\system\\SHELL32.DLL", 5));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->id, 0);
    EXPECT_EQ(shellIconImage(extractIcon("C:\\Tools\\tool.exe", 0)).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(shellIconImage(nullptr).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(nameOf(extractIcon("C:\\WINDOWS\\system32\\shell32.dll", 109)), "C:\\WINDOWS\\system32\\shell32.dll,109");
}

TEST_F(ShellTest, TheTaskbarSitsWhereTheProfileSaysOnTheScreen) {
    struct Case {
        const char* edge;  // nullptr: the profile says nothing
        unsigned size;
        int screenX, screenY;
        UINT uEdge;
        RECT rc;
    };
    const Case cases[] = {
        {nullptr, 0, 1024, 768, ABE_BOTTOM, {0, 738, 1024, 768}},
        {"top", 40, 1024, 768, ABE_TOP, {0, 0, 1024, 40}},
        {"left", 60, 800, 600, ABE_LEFT, {0, 0, 60, 600}},
        {"right", 50, 800, 600, ABE_RIGHT, {750, 0, 800, 600}},
        {"bottom", 1000, 800, 600, ABE_BOTTOM, {0, 0, 800, 600}},  // never more than the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge ? c.edge : "default");
        nlohmann::json j = machine::toJson(pc.machine().profile());
        if (c.edge) j["taskbar"] = {{"edge", c.edge}, {"size", c.size}};
        else j.erase("taskbar");
        auto parsed = machine::parseProfile(j);
        ASSERT_TRUE(std::holds_alternative<machine::Profile>(parsed));
        ASSERT_TRUE(pc.machine().saveProfile(std::get<machine::Profile>(parsed)));
        setScreenSize(c.screenX, c.screenY);
        APPBARDATA bar;
        EXPECT_EQ(shAppBarMessage(ABM_GETTASKBARPOS, &bar), 1u);
        EXPECT_EQ(bar.uEdge, c.uEdge);
        EXPECT_EQ(bar.rc, c.rc);
    }
    setScreenSize(1024, 768);
    APPBARDATA bar;
    EXPECT_EQ(shAppBarMessage(ABM_GETTASKBARPOS + 1, &bar), 0u);
    EXPECT_EQ(shAppBarMessage(ABM_GETTASKBARPOS, nullptr), 0u);
}

}  // namespace
}  // namespace win
