#pragma once
// The drive-letter table: which volume each letter shows now. Windows keeps
// it in memory and changes it as disks arrive and leave and as letters are
// given; here it is shared by every process of the machine, so a running
// program sees a change at once.
//
// The table names each lettered volume by its host path (Volume::path, as the
// profile has it). Without a table (a machine no process has brought up to
// date yet), or with a damaged one, the profile's letters hold. `generation()` is one atomic read and
// moves on every change, so a reader rereads the table only then.
//
//   auto& letters = machine.letters();
//   if (letters.generation() != seen) { seen = letters.generation(); table = letters.read(); }
//   letters.modify([](machine::LetterTable& t) { t.volume['G' - 'A'] = t.volume['E' - 'A']; t.volume['E' -
//   'A'].clear(); });
//
// The letters are win/'s to choose (as Windows' mount manager does); this
// only keeps them.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace machine {

struct LetterTable {
    std::array<std::string, 26> volume;  // by letter from A: the volume's path; empty: no drive
};

class DriveLetters {
public:
    explicit DriveLetters(std::filesystem::path stateDir);
    ~DriveLetters();
    DriveLetters(const DriveLetters&) = delete;
    DriveLetters& operator=(const DriveLetters&) = delete;

    std::uint64_t generation() const;
    // Nullopt while no table was ever written.
    std::optional<LetterTable> read() const;
    // One change under the table's lock (every process); `change` starts from
    // the table as it is (empty when none was written) and the result is written.
    void modify(const std::function<void(LetterTable&)>& change);

private:
    void noteDamage(const std::string& why) const;
    std::filesystem::path dir_;
    std::uint64_t* generation_ = nullptr;
    mutable std::atomic<bool> noted_{false};  // shared by every process of the machine
};

}  // namespace machine
