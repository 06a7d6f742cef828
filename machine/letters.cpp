#include "machine/letters.h"

#include <atomic>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "machine/file_lock.h"
#include "machine/shared_counter.h"
#include "machine/state_files.h"
#include "win/base/host_file.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

constexpr char kHeader[] = "quillet letters 1";
constexpr char kEnd[] = "end";

// The table, or why the file cannot be it. Missing: no table, no damage.
struct ReadTable {
    std::optional<LetterTable> table;
    std::string damage;
};

// "quillet letters 1", then "E volumes/E" (a letter, a blank, the volume's
// path) for each lettered volume, then "end": a file cut short shows.
ReadTable readTable(const fs::path& file) {
    std::string text;
    if (const int e = win::readRegularFile(file, text))
        return e == ENOENT ? ReadTable{} : ReadTable{std::nullopt, win::hostFileError(e)};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return {std::nullopt, "no layout mark"};
    LetterTable t;
    while (std::getline(in, line)) {
        if (line == kEnd) {
            if (in.peek() != std::char_traits<char>::eof()) return {std::nullopt, "more after its end"};
            return {t, {}};
        }
        if (line.size() < 3 || line[0] < 'A' || line[0] > 'Z' || line[1] != ' ' || !t.volume[line[0] - 'A'].empty())
            return {std::nullopt, "a line that names no letter and volume"};
        t.volume[line[0] - 'A'] = line.substr(2);
    }
    return {std::nullopt, "cut short"};
}

void writeTable(const fs::path& file, const LetterTable& t) {
    std::string text = std::string(kHeader) + "\n";
    for (int i = 0; i < 26; ++i)
        if (!t.volume[i].empty()) text += char('A' + i) + (" " + t.volume[i]) + "\n";
    text += std::string(kEnd) + "\n";
    if (win::Status s = win::replaceFile(file, text); !s)
        detail::stopOnStateFile(file, "cannot be written (" + win::errorName(s.error()) + ")");
}

}  // namespace

DriveLetters::DriveLetters(fs::path stateDir) : dir_(std::move(stateDir)) {
    fs::create_directories(dir_);
    generation_ = detail::mapSharedCounter(dir_ / "letters.gen");
}

DriveLetters::~DriveLetters() { detail::unmapSharedCounter(generation_); }

void DriveLetters::noteDamage(const std::string& why) const {
    // Once a process: every reader of the same damage would say it again.
    if (noted_.exchange(true)) return;
    detail::noteRemade(dir_ / "letters", why, "the profile's letters hold until the drives are seen again");
}

std::uint64_t DriveLetters::generation() const { return std::atomic_ref<std::uint64_t>(*generation_).load(); }

// A damaged table is no table: the profile's letters hold until plug and
// play writes it again (it takes a missing table for a boot).
std::optional<LetterTable> DriveLetters::read() const {
    detail::FileLock lock(dir_ / "letters.lock");
    ReadTable r = readTable(dir_ / "letters");
    if (!r.damage.empty()) noteDamage(r.damage);
    return std::move(r.table);
}

void DriveLetters::modify(const std::function<void(LetterTable&)>& change) {
    detail::FileLock lock(dir_ / "letters.lock");
    ReadTable r = readTable(dir_ / "letters");
    if (!r.damage.empty()) noteDamage(r.damage);
    LetterTable t = r.table.value_or(LetterTable{});
    change(t);
    writeTable(dir_ / "letters", t);
    std::atomic_ref<std::uint64_t>(*generation_).fetch_add(1);
}

}  // namespace machine
