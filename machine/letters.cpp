#include "machine/letters.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "machine/file_lock.h"
#include "machine/shared_counter.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

std::optional<LetterTable> readTable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    LetterTable t;
    std::string line;
    // "E C:/host/path": a letter, a blank, the volume's path.
    while (std::getline(in, line))
        if (line.size() > 2 && line[0] >= 'A' && line[0] <= 'Z' && line[1] == ' ')
            t.volume[line[0] - 'A'] = line.substr(2);
    return t;
}

void writeTable(const fs::path& file, const LetterTable& t) {
    const fs::path temp = file.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 26; ++i)
            if (!t.volume[i].empty()) out << char('A' + i) << ' ' << t.volume[i] << '\n';
        if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, file);
}

}  // namespace

DriveLetters::DriveLetters(fs::path stateDir) : dir_(std::move(stateDir)) {
    fs::create_directories(dir_);
    generation_ = detail::mapSharedCounter(dir_ / "letters.gen");
}

DriveLetters::~DriveLetters() { detail::unmapSharedCounter(generation_); }

std::uint64_t DriveLetters::generation() const { return std::atomic_ref<std::uint64_t>(*generation_).load(); }

std::optional<LetterTable> DriveLetters::read() const {
    detail::FileLock lock(dir_ / "letters.lock");
    return readTable(dir_ / "letters");
}

void DriveLetters::modify(const std::function<void(LetterTable&)>& change) {
    detail::FileLock lock(dir_ / "letters.lock");
    LetterTable t = readTable(dir_ / "letters").value_or(LetterTable{});
    change(t);
    writeTable(dir_ / "letters", t);
    std::atomic_ref<std::uint64_t>(*generation_).fetch_add(1);
}

}  // namespace machine
