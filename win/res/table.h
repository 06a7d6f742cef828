#pragma once
// The layout of a compiled resource table.
//
// A Windows module carries its resources in a section that FindResource
// walks. Ours carry a table of plain constant data instead, written as C++
// by quillet-rc and compiled into the module, which exports one function
// returning it. Only quillet-rc's output and the reader in resources.h use
// this layout; everything else asks the reader.
//
//   extern "C" const win::res::Table* QuilletResourceTable();   // generated
//   win::Resources r(QuilletResourceTable());
//
// Every array is sorted by id with no id twice, so lookups are binary
// searches. Pointers stay valid while the module stays loaded.

#include <cstdint>

namespace win::res {

inline constexpr std::uint32_t kTableMagic = 0x31435251;  // "QRC1"
// Raised whenever a struct below changes; the reader refuses other versions.
inline constexpr std::uint32_t kTableVersion = 1;
// The one name a resource module exports.
inline constexpr char kTableExport[] = "QuilletResourceTable";

struct StringEntry {
    std::uint32_t id;
    std::uint32_t length;  // bytes, without the terminating zero
    const char* text;
};

struct ControlEntry {
    std::int32_t id;     // -1 for a static the program never addresses
    std::uint32_t kind;  // win::ControlKind
    std::uint32_t style;
    std::uint32_t exStyle;
    std::int32_t x, y, cx, cy;  // dialog units
    const char* text;
    std::uint32_t imageId;    // pictures
    std::uint32_t textLimit;  // edits; 0 = none
};

struct DialogEntry {
    std::uint32_t id;
    const char* caption;
    std::uint32_t style;
    std::uint32_t exStyle;
    std::int32_t x, y, cx, cy;
    std::uint32_t fontPoints;
    const char* fontFace;
    const ControlEntry* controls;  // tab order
    std::uint32_t controlCount;
};

struct MenuItemEntry {
    std::uint32_t id;     // command; 0 for separators and popups
    std::uint32_t flags;  // MF_ bits of styles.h
    const char* text;
    const MenuItemEntry* items;  // a popup's items
    std::uint32_t itemCount;
};

struct MenuEntry {
    std::uint32_t id;
    const MenuItemEntry* items;
    std::uint32_t itemCount;
};

struct ImageEntry {
    std::uint32_t id;
    const unsigned char* bytes;  // the whole .bmp, .ico or .png file
    std::uint32_t size;
};

struct Table {
    std::uint32_t magic;
    std::uint32_t version;
    const StringEntry* strings;
    std::uint32_t stringCount;
    const DialogEntry* dialogs;
    std::uint32_t dialogCount;
    const MenuEntry* menus;
    std::uint32_t menuCount;
    const ImageEntry* icons;
    std::uint32_t iconCount;
    const ImageEntry* bitmaps;
    std::uint32_t bitmapCount;
};

using TableFunction = const Table* (*)();

}  // namespace win::res
