/*
 * Keeps Win32-style menus as plain data: a handle is a number that looks up a list of items in one
 * shared table, and a submenu is another table entry that its parent item names by handle. The
 * lookup, build and destroy helpers take no lock, so the public calls take it around them. Editing
 * calls find the item through locate, change it, release the lock and only then notify listeners.
 * The window calls attach a menu as a bar, or let the front end choose from a popup and turn the
 * choice into a command.
 */
#include "win/ui/menu.h"

#include <map>
#include <mutex>
#include <optional>

#include "win/msg/window.h"
#include "win/res/resource_handle.h"
#include "win/ui/frontend.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win {

// Holds nothing, because a handle is an integer cast to a pointer type; it is looked up in the
// table here and never dereferenced.
struct MenuObject {};

namespace {

constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED;

struct Item {
    UINT id = 0;
    UINT flags = 0;  // MF_SEPARATOR, MF_POPUP and kStateBits
    std::string text;
    HMENU popup = nullptr;
};

struct Menu {
    std::vector<Item> items;
    // Position of the default item, empty when there is none. Inserting and removing items must
    // shift it, since getMenuDefaultItem indexes items with it unchecked.
    std::optional<std::size_t> defaultItem;
};

// Handles are numbers, never reused (see graphics.cpp). One lock guards all
// menus; calls never run foreign code while holding it.
struct Menus {
    std::recursive_mutex mu;
    // Starts above zero, so no menu gets a handle equal to nullptr.
    std::uintptr_t next = 0x10000;
    std::map<std::uintptr_t, Menu> menus;
};

Menus& menus() {
    // Allocated once and never deleted, so the table stays usable while other static objects are
    // being destroyed at exit.
    static Menus* m = new Menus;
    return *m;
}

// Needs the lock held. The pointer survives the adding or erasing of other menus, because map
// nodes don't move, but dies when this menu is erased.
Menu* get(HMENU h) {
    auto& all = menus().menus;
    const auto it = all.find(reinterpret_cast<std::uintptr_t>(h));
    return it == all.end() ? nullptr : &it->second;
}

HMENU make() {
    Menus& m = menus();
    const auto n = m.next++;
    m.menus[n] = Menu{};
    return reinterpret_cast<HMENU>(n);
}

void destroy(HMENU h) {
    Menu* m = get(h);
    if (!m) return;
    // The copy outlives the erase below, which frees the original list. Erasing before recursing
    // also means that a handle met a second time is no longer found, so the recursion stops there.
    const std::vector<Item> items = m->items;
    menus().menus.erase(reinterpret_cast<std::uintptr_t>(h));
    for (const Item& i : items)
        if (i.popup) destroy(i.popup);
}

struct Found {
    HMENU menu = nullptr;
    std::size_t index = 0;
};

// Searches depth first in item order, so the first match wins when ids repeat. A popup item is
// searched through but never matched itself. The result names the menu that directly holds the
// item, which may be a submenu of h.
std::optional<Found> findCommand(HMENU h, UINT id) {
    Menu* m = get(h);
    if (!m) return std::nullopt;
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (it.popup) {
            if (auto f = findCommand(it.popup, id)) return f;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == id) {
            return Found{h, i};
        }
    }
    return std::nullopt;
}

// Positions look only in h itself, while ids search its submenus too. Callers must therefore edit
// the menu in the result, not the one they passed in.
std::optional<Found> locate(HMENU h, UINT item, UINT flags) {
    if (flags & MF_BYPOSITION) {
        Menu* m = get(h);
        if (!m || item >= m->items.size()) return std::nullopt;
        return Found{h, item};
    }
    return findCommand(h, item);
}

Item makeItem(UINT flags, UINT_PTR idOrPopup, std::string_view text) {
    Item i;
    // Drops bits that only steer the call, such as MF_BYPOSITION, so they never end up in the
    // stored state.
    i.flags = flags & (kStateBits | MF_SEPARATOR | MF_POPUP);
    if (flags & MF_POPUP) {
        i.popup = reinterpret_cast<HMENU>(idOrPopup);
    } else if (!(flags & MF_SEPARATOR)) {
        i.id = UINT(idOrPopup);
        i.text = text;
    }
    return i;
}

void build(HMENU into, const std::vector<MenuItemTemplate>& items) {
    for (const MenuItemTemplate& t : items) {
        Item i;
        i.text = t.text;
        if (t.checked) i.flags |= MF_CHECKED;
        if (t.grayed) i.flags |= MF_GRAYED | MF_DISABLED;
        if (t.disabled) i.flags |= MF_DISABLED;
        switch (t.type) {
            case MenuItemTemplate::Type::Separator:
                // Assigns rather than adds, which discards any checked or grayed bits gathered
                // above.
                i.flags = MF_SEPARATOR;
                i.text.clear();
                break;
            case MenuItemTemplate::Type::Popup:
                i.flags |= MF_POPUP;
                i.popup = make();
                build(i.popup, t.items);
                break;
            case MenuItemTemplate::Type::Command: i.id = UINT(t.id); break;
        }
        Menu* m = get(into);
        // Must come before the push, while the size still equals the index the new item will get.
        // If several templates are marked default, the last one wins.
        if (t.isDefault) m->defaultItem = m->items.size();
        m->items.push_back(std::move(i));
    }
}

// Tells the model listeners of every window showing the menu as its bar.
void menuChanged(HMENU) { uidetail::notify({}, Change::Menu); }

}  // namespace

HMENU loadMenu(int id) { return loadMenu(currentResources(), id); }

HMENU loadMenu(const Resources& resources, int id) {
    auto t = resources.menu(id);
    if (!t) {
        setLastError(t.error());
        return nullptr;
    }
    std::lock_guard lock(menus().mu);
    const HMENU h = make();
    build(h, t->items);
    return h;
}

HMENU createMenu() {
    std::lock_guard lock(menus().mu);
    return make();
}

HMENU createPopupMenu() { return createMenu(); }

// Destroys the submenus as well. Items elsewhere that still hold a destroyed handle are left
// alone; as numbers are not reused, looking it up finds nothing instead of a different menu.
bool destroyMenu(HMENU menu) {
    std::lock_guard lock(menus().mu);
    if (!get(menu)) {
        setLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    destroy(menu);
    return true;
}

bool isMenu(HMENU menu) {
    std::lock_guard lock(menus().mu);
    return get(menu) != nullptr;
}

int getMenuItemCount(HMENU menu) {
    std::lock_guard lock(menus().mu);
    const Menu* m = get(menu);
    return m ? int(m->items.size()) : -1;
}

HMENU getSubMenu(HMENU menu, int position) {
    std::lock_guard lock(menus().mu);
    const Menu* m = get(menu);
    if (!m || position < 0 || position >= int(m->items.size())) return nullptr;
    return m->items[std::size_t(position)].popup;
}

UINT getMenuItemID(HMENU menu, int position) {
    std::lock_guard lock(menus().mu);
    const Menu* m = get(menu);
    if (!m || position < 0 || position >= int(m->items.size())) return kMenuError;
    const Item& i = m->items[std::size_t(position)];
    return (i.popup || (i.flags & MF_SEPARATOR)) ? kMenuError : i.id;
}

UINT getMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard lock(menus().mu);
    const auto f = locate(menu, item, flags);
    if (!f) return kMenuError;
    const Menu* m = get(f->menu);
    const Item& i = m->items[f->index];
    UINT state = i.flags;
    // An empty optional compares unequal to any index, so a menu without a default needs no
    // separate test.
    if (m->defaultItem == f->index) state |= MF_DEFAULT;
    // Puts the submenu's item count in bits 8 to 15: three items add 0x300. Only the low eight
    // bits of the count fit, so 256 items read as 0. A submenu that has since been destroyed adds
    // nothing.
    if (const Menu* sub = i.popup ? get(i.popup) : nullptr) state |= UINT(sub->items.size() & 0xFF) << 8;
    return state;
}

std::string getMenuString(HMENU menu, UINT item, UINT flags) {
    std::lock_guard lock(menus().mu);
    const auto f = locate(menu, item, flags);
    return f ? get(f->menu)->items[f->index].text : std::string();
}

bool appendMenu(HMENU menu, UINT flags, UINT_PTR idOrPopup, std::string_view text) {
    {
        std::lock_guard lock(menus().mu);
        Menu* m = get(menu);
        if (!m) return false;
        m->items.push_back(makeItem(flags, idOrPopup, text));
    }
    menuChanged(menu);
    return true;
}

bool insertMenu(HMENU menu, UINT item, UINT flags, UINT_PTR idOrPopup, std::string_view text) {
    {
        std::lock_guard lock(menus().mu);
        const auto f = locate(menu, item, flags);
        // An id found in a submenu makes the insertion happen there, in front of the match;
        // otherwise the new item goes at the end of the given menu.
        Menu* m = f ? get(f->menu) : get(menu);
        if (!m) return false;
        const std::size_t at = f ? f->index : m->items.size();  // Windows appends when the item is missing
        m->items.insert(m->items.begin() + std::ptrdiff_t(at), makeItem(flags, idOrPopup, text));
        // Keeps the default on the same item: inserting at 2 moves a default of 2 to 3, but leaves
        // a default of 1.
        if (m->defaultItem && *m->defaultItem >= at) ++*m->defaultItem;
    }
    menuChanged(menu);
    return true;
}

bool modifyMenu(HMENU menu, UINT item, UINT flags, UINT_PTR newId, std::string_view text) {
    {
        std::lock_guard lock(menus().mu);
        const auto f = locate(menu, item, flags);
        if (!f) return false;
        Item& i = get(f->menu)->items[f->index];
        // Saved before the item is overwritten, since the old submenu could not be found
        // afterwards. Passing the same popup again keeps it alive.
        const HMENU oldPopup = i.popup;
        i = makeItem(flags, newId, text);
        if (oldPopup && oldPopup != i.popup) destroy(oldPopup);  // as Windows frees a replaced drop-down
    }
    menuChanged(menu);
    return true;
}

namespace {
bool removeItem(HMENU menu, UINT item, UINT flags, bool destroyPopup) {
    {
        std::lock_guard lock(menus().mu);
        const auto f = locate(menu, item, flags);
        if (!f) return false;
        Menu* m = get(f->menu);
        const HMENU popup = m->items[f->index].popup;
        m->items.erase(m->items.begin() + std::ptrdiff_t(f->index));
        // With the default at 3, removing item 3 clears it, removing item 1 moves it to 2, and
        // removing item 4 leaves it.
        if (m->defaultItem == f->index) m->defaultItem.reset();
        else if (m->defaultItem && *m->defaultItem > f->index) --*m->defaultItem;
        if (destroyPopup && popup) destroy(popup);
    }
    menuChanged(menu);
    return true;
}
}  // namespace

// The detached submenu stays in the table under its own handle, so the caller can reuse it or must
// destroy it.
bool removeMenu(HMENU menu, UINT item, UINT flags) { return removeItem(menu, item, flags, false); }
bool deleteMenu(HMENU menu, UINT item, UINT flags) { return removeItem(menu, item, flags, true); }

namespace {
// Sets the item's bits of mask as flags has them; the previous ones, or kMenuError.
UINT setItemBits(HMENU menu, UINT item, UINT flags, UINT mask) {
    UINT previous = 0;
    {
        std::lock_guard lock(menus().mu);
        const auto f = locate(menu, item, flags);
        if (!f) return kMenuError;
        Item& i = get(f->menu)->items[f->index];
        previous = i.flags & mask;
        // Bits of mask missing from flags are cleared. Enabling a checked, grayed item with flags
        // 0 returns MF_GRAYED and leaves MF_CHECKED set.
        i.flags = (i.flags & ~mask) | (flags & mask);
    }
    menuChanged(menu);
    return previous;
}
}  // namespace

UINT enableMenuItem(HMENU menu, UINT item, UINT flags) {
    return setItemBits(menu, item, flags, MF_GRAYED | MF_DISABLED);
}
UINT checkMenuItem(HMENU menu, UINT item, UINT flags) { return setItemBits(menu, item, flags, MF_CHECKED); }

bool setMenuDefaultItem(HMENU menu, UINT item, bool byPosition) {
    {
        std::lock_guard lock(menus().mu);
        Menu* m = get(menu);
        if (!m) return false;
        // Passing kMenuError as the item clears the default.
        if (item == kMenuError) {
            m->defaultItem.reset();
        } else if (byPosition) {
            if (item >= m->items.size()) return false;
            m->defaultItem = item;
        } else {
            std::size_t i = 0;
            while (i < m->items.size() && (m->items[i].popup || m->items[i].id != item)) ++i;
            if (i == m->items.size()) return false;
            m->defaultItem = i;
        }
    }
    menuChanged(menu);
    return true;
}

UINT getMenuDefaultItem(HMENU menu, bool byPosition) {
    std::lock_guard lock(menus().mu);
    const Menu* m = get(menu);
    if (!m || !m->defaultItem) return kMenuError;
    return byPosition ? UINT(*m->defaultItem) : m->items[*m->defaultItem].id;
}

std::vector<MenuItem> menuItems(HMENU menu) {
    std::lock_guard lock(menus().mu);
    std::vector<MenuItem> out;
    const Menu* m = get(menu);
    if (!m) return out;
    for (std::size_t n = 0; n < m->items.size(); ++n) {
        const Item& i = m->items[n];
        out.push_back({i.id, i.flags | (m->defaultItem == n ? MF_DEFAULT : 0u), i.text, i.popup});
    }
    return out;
}

bool findMenuCommand(HMENU menu, UINT id, MenuItem& found) {
    std::lock_guard lock(menus().mu);
    const auto f = findCommand(menu, id);
    if (!f) return false;
    const Menu* m = get(f->menu);
    const Item& i = m->items[f->index];
    // The popup is null because findCommand never returns a popup item. On failure, found is left
    // untouched.
    found = {i.id, i.flags | (m->defaultItem == f->index ? MF_DEFAULT : 0u), i.text, nullptr};
    return true;
}

bool setMenu(HWND window, HMENU menu) {
    const auto w = uidetail::ensure(window);
    if (!w || (menu && !isMenu(menu))) return false;
    // Measured on both sides of the assignment, since a bar may change the client area; WM_SIZE
    // goes out only if it did. No menu lock is held here, as the window procedure runs during the
    // send. A null menu detaches the bar, and the previous menu is not destroyed.
    const RECT before = getClientRect(window);
    w->menu = menu;
    const RECT after = getClientRect(window);
    if (before != after) (void)sendMessage(window, WM_SIZE, 0, MAKELPARAM(WORD(width(after)), WORD(height(after))));
    uidetail::notify(window, Change::Menu);
    return true;
}

HMENU getMenu(HWND window) {
    const auto w = uidetail::find(window);
    return w ? w->menu : nullptr;
}

bool drawMenuBar(HWND window) {
    if (!isWindow(window)) return false;
    uidetail::notify(window, Change::Menu);
    return true;
}

UINT trackPopupMenu(HMENU menu, UINT flags, int, int, HWND owner) {
    if (!isMenu(menu) || !isWindow(owner)) {
        setLastError(ERROR_INVALID_MENU_HANDLE);
        return 0;
    }
    // Sent before the choice is made, so the owner can still update the items; the handler
    // finishes before the front end is asked.
    if (!(flags & TPM_NONOTIFY))
        (void)sendMessage(owner, WM_INITMENUPOPUP, WPARAM(reinterpret_cast<std::uintptr_t>(menu)), 0);
    const UINT chosen = frontEnd().choosePopupItem(menu, owner);
    MenuItem item;
    // Looks the id up again in the menu's present state, so a choice that is gone or not enabled
    // counts as no choice.
    if (!chosen || !findMenuCommand(menu, chosen, item) || !item.enabled()) return 0;
    // Returns the id itself and posts nothing. Without this flag the command is posted, carrying
    // the low 16 bits of the id, and 1 only says that something was chosen.
    if (flags & TPM_RETURNCMD) return chosen;
    (void)postMessage(owner, WM_COMMAND, MAKEWPARAM(WORD(chosen), 0), 0);
    return 1;
}

}  // namespace win
