#include "core/system_image_lists.h"

namespace {

win::HIMAGELIST makeList(int size) {
    const win::HIMAGELIST list =
        win::imageListCreate(size, size, win::ILC_COLOR32 | win::ILC_MASK, 8, 8);
    for (const char* icon : {"shell32.dll,0", "shell32.dll,3", "shell32.dll,4", "shell32.dll,8"})
        win::imageListAddIcon(list, win::createIcon(icon));
    return list;
}

}  // namespace

win::HIMAGELIST SystemImageList(bool smallIcons) {
    // Made once and kept for the life of the process, as the shell's are.
    static const win::HIMAGELIST small = makeList(16);
    static const win::HIMAGELIST large = makeList(32);
    return smallIcons ? small : large;
}
