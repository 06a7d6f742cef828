#include "win/res/resources.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "win/res/table.h"

namespace win {
namespace {

template <typename Entry>
const Entry* findById(const Entry* entries, std::uint32_t count, std::uint32_t id) {
    if (!entries) return nullptr;
    const Entry* end = entries + count;
    const Entry* it = std::lower_bound(entries, end, id, [](const Entry& e, std::uint32_t v) { return e.id < v; });
    return (it != end && it->id == id) ? it : nullptr;
}

// Why a lookup failed: no table at all, or no such id in it.
DWORD missing(const res::Table* table) { return table ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND; }

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

ControlTemplate toControl(const res::ControlEntry& e) {
    ControlTemplate c;
    c.id = e.id;
    c.kind = static_cast<ControlKind>(e.kind);
    c.style = e.style;
    c.exStyle = e.exStyle;
    c.rect = {e.x, e.y, e.cx, e.cy};
    c.text = text(e.text);
    c.imageId = int(e.imageId);
    c.textLimit = int(e.textLimit);
    return c;
}

std::vector<MenuItemTemplate> toMenuItems(const res::MenuItemEntry* items, std::uint32_t count) {
    std::vector<MenuItemTemplate> out;
    out.reserve(count);
    for (const auto& e : std::span(items, count)) {
        MenuItemTemplate m;
        m.type = (e.flags & MF_POPUP)       ? MenuItemTemplate::Type::Popup
                 : (e.flags & MF_SEPARATOR) ? MenuItemTemplate::Type::Separator
                                            : MenuItemTemplate::Type::Command;
        m.id = int(e.id);
        m.text = text(e.text);
        m.checked = e.flags & MF_CHECKED;
        m.grayed = e.flags & MF_GRAYED;
        m.disabled = e.flags & MF_DISABLED;
        m.isDefault = e.flags & MF_DEFAULT;
        if (e.items) m.items = toMenuItems(e.items, e.itemCount);
        out.push_back(std::move(m));
    }
    return out;
}

const MenuItemTemplate* findCommand(const std::vector<MenuItemTemplate>& items, int id) {
    for (const auto& item : items) {
        if (item.type == MenuItemTemplate::Type::Command && item.id == id) return &item;
        if (const auto* inner = findCommand(item.items, id)) return inner;
    }
    return nullptr;
}

}  // namespace

const char* controlClassName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Text:
        case ControlKind::Picture: return "Static";
        case ControlKind::GroupBox:
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::OwnerDrawnButton: return "Button";
        case ControlKind::Edit: return "Edit";
        case ControlKind::ComboBox: return "ComboBox";
        case ControlKind::ListBox: return "ListBox";
        case ControlKind::ProgressBar: return "msctls_progress32";
        case ControlKind::StatusBar: return "msctls_statusbar32";
        case ControlKind::ListView: return "SysListView32";
        case ControlKind::TreeView: return "SysTreeView32";
        case ControlKind::TabControl: return "SysTabControl32";
    }
    return "";
}

const ControlTemplate* DialogTemplate::control(int controlId) const {
    auto it = std::find_if(controls.begin(), controls.end(), [&](const auto& c) { return c.id == controlId; });
    return it == controls.end() ? nullptr : &*it;
}

const MenuItemTemplate* MenuTemplate::command(int commandId) const { return findCommand(items, commandId); }

Resources::Resources(const res::Table* table) {
    if (table && table->magic == res::kTableMagic && table->version == res::kTableVersion) table_ = table;
}

int Resources::loadString(unsigned id, char* buffer, int bufferSize) const {
    if (buffer && bufferSize > 0) buffer[0] = '\0';
    const res::StringEntry* e = table_ ? findById(table_->strings, table_->stringCount, id) : nullptr;
    if (!e) {
        setLastError(missing(table_));
        return 0;
    }
    if (!buffer || bufferSize <= 0) return 0;
    std::size_t n = std::min<std::size_t>(e->length, std::size_t(bufferSize) - 1);
    std::memcpy(buffer, e->text, n);
    buffer[n] = '\0';
    return int(n);
}

Result<std::string> Resources::string(unsigned id) const {
    const res::StringEntry* e = table_ ? findById(table_->strings, table_->stringCount, id) : nullptr;
    if (!e) return failure<std::string>(missing(table_));
    return std::string(e->text, e->length);
}

Result<DialogTemplate> Resources::dialog(int id) const {
    const res::DialogEntry* e = table_ ? findById(table_->dialogs, table_->dialogCount, std::uint32_t(id)) : nullptr;
    if (!e) return failure<DialogTemplate>(missing(table_));
    DialogTemplate d;
    d.id = id;
    d.caption = text(e->caption);
    d.style = e->style;
    d.exStyle = e->exStyle;
    d.rect = {e->x, e->y, e->cx, e->cy};
    d.fontPoints = int(e->fontPoints);
    d.fontFace = text(e->fontFace);
    d.controls.reserve(e->controlCount);
    if (e->controls)
        for (const auto& c : std::span(e->controls, e->controlCount)) d.controls.push_back(toControl(c));
    return d;
}

Result<MenuTemplate> Resources::menu(int id) const {
    const res::MenuEntry* e = table_ ? findById(table_->menus, table_->menuCount, std::uint32_t(id)) : nullptr;
    if (!e) return failure<MenuTemplate>(missing(table_));
    MenuTemplate m;
    m.id = id;
    if (e->items) m.items = toMenuItems(e->items, e->itemCount);
    return m;
}

Result<Icon> Resources::icon(int id) const {
    const res::ImageEntry* e = table_ ? findById(table_->icons, table_->iconCount, std::uint32_t(id)) : nullptr;
    if (!e) return failure<Icon>(missing(table_));
    std::span<const std::uint8_t> bytes(e->bytes, e->size);
    auto info = inspectImage(bytes);
    if (!info || info->format == ImageFormat::Bmp) return failure<Icon>(ERROR_RESOURCE_DATA_NOT_FOUND);
    return Icon{id, info->format, info->images, {bytes.begin(), bytes.end()}};
}

Result<Bitmap> Resources::bitmap(int id) const {
    const res::ImageEntry* e = table_ ? findById(table_->bitmaps, table_->bitmapCount, std::uint32_t(id)) : nullptr;
    if (!e) return failure<Bitmap>(missing(table_));
    std::span<const std::uint8_t> bytes(e->bytes, e->size);
    auto info = inspectImage(bytes);
    if (!info || info->format != ImageFormat::Bmp) return failure<Bitmap>(ERROR_RESOURCE_DATA_NOT_FOUND);
    const ImageSize& size = info->images.front();
    return Bitmap{id, size.width, size.height, size.bitsPerPixel, {bytes.begin(), bytes.end()}};
}

}  // namespace win
