#pragma once
// A listing that reads only what a comparison of write times needs.
//
// FindFirstFileEx can be asked for less than the whole entry. Here an
// entry's attributes (but the folder bit) and its creation time live in a
// record beside the file, which costs one more host call an entry to read:
// this listing reads each entry's name, size, last-write and last-access
// times and whether it is a folder, as findFirst does, and its record only
// when data() asks for it. A run that compares write times and finds nothing
// new then reads no record at all.
//
//   auto find = win::findFirstBasic("C:\\Docs\\*.*");
//   if (!find) return find.error();
//   do {
//       const win::FindData& d = find->basic();   // of the attributes, the folder bit
//       if (wanted(d)) use(find->data().attributes);   // the whole entry, as findFirst lists it
//   } while (find->next());

#include <memory>
#include <string_view>
#include <vector>

#include "win/files/files.h"

namespace win {

class BasicFinder {
public:
    BasicFinder();
    ~BasicFinder();
    BasicFinder(BasicFinder&&) noexcept;
    BasicFinder& operator=(BasicFinder&&) noexcept;

    // The current entry: its name, size and times as findFirst gives them;
    // of its attributes only FILE_ATTRIBUTE_DIRECTORY is to be read until
    // data() has read the rest.
    const FindData& basic() const;
    // The current entry whole, as findFirst lists it: its record read now
    // (once), with the size and times the listing found. basic() then gives
    // the same.
    const FindData& data();
    // ERROR_NO_MORE_FILES after the last entry.
    Status next();

    struct Later;  // what data() still has to read

private:
    friend Result<BasicFinder> findFirstBasic(std::string_view pattern, const HiddenNameHook& onHidden);
    std::vector<FindData> entries_;
    std::size_t position_ = 0;
    std::unique_ptr<Later> later_;
};

// findFirst's listing (its order, its errors, the names it leaves out, told
// to `onHidden` when given, else to the process-wide hook), read as above.
Result<BasicFinder> findFirstBasic(std::string_view pattern, const HiddenNameHook& onHidden = nullptr);

}  // namespace win
