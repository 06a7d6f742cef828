/*
 * Packs the folders and files of a scan into a stream of records, and reads such a stream back
 * with its fields checked. ListWriter gathers records in one buffer, keeps the newest folder
 * record open to change until it is settled, and writes the buffer out under a running digest. Its
 * buffer and file must exist before the first record goes in, and finish comes last. finish moves
 * the open file, its length and its digest into a single slot behind a mutex, from which the copy
 * takes them by path. ListReader then walks the bytes and stays failed from the first bad record
 * on.
 */
#include "engine/src/transfer_list.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "win/base/paths.h"
#include "win/base/strings.h"

namespace savelane {

namespace {

// Letter, attributes, compare and a zero byte, then the 8-byte size at offset 4 and the name's
// length at offset 12: 4 + 8 + 1.
constexpr std::size_t kFileRecordHead = 13;

bool isHeaderLetter(char c) {
    return c == kHeaderBackup || c == kHeaderVersions || c == kHeaderSyncOut || c == kHeaderSyncBack ||
           c == kHeaderRestore;
}
bool isFolderLetter(char c) { return c == kFolderListed || c == kFolderPresent || c == kFolderMissing; }

// An item's own path, as the backup program gave it (300-byte blocks), and
// a version folder's "@\<name>\" after it.
bool isHeaderPath(std::string_view path) {
    // At most 312 bytes, which with the letter and the closing zero gives the 314 that kListSlack
    // counts on.
    if (path.empty() || path.size() >= 300 + 13) return false;
    for (unsigned char c : path)
        if (c < 0x20) return false;
    return true;
}

}  // namespace

// Passing one call's result into the next gives the same value as one call over the joined bytes,
// so flush can digest buffer by buffer and readList can compare a single pass over the whole file.
std::uint64_t listDigest(std::string_view bytes, std::uint64_t digest) {
    for (unsigned char c : bytes) {
        digest ^= c;
        digest *= 0x100000001B3ULL;
    }
    return digest;
}

// ---- writing ----

ListWriter::ListWriter(std::size_t flushAt) : flushAt_(flushAt), digest_(kListDigestStart) {}

// After finish the file belongs to the held list and stays; a list given up earlier is closed
// first and then deleted.
ListWriter::~ListWriter() {
    std::free(buffer_);
    if (finished_ || !file_.isOpen()) return;
    (void)file_.close();
    (void)win::deleteFile(path_);
}

DWORD ListWriter::create(const std::string& path) {
    path_ = path;
    (void)win::deleteFile(path);
    // Opened unshared, and for reading as well, because the copy later reads the list back through
    // this same handle.
    auto f = win::createFile(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    if (!f) return f.error();
    file_ = std::move(*f);
    return 0;
}

// Past the buffer's 655,360 bytes: room for an unsettled folder record that
// crossed the threshold (262 bytes at most) and the record after it (a file
// record, 268), or for a versioned item's header (314).
constexpr std::size_t kListSlack = 1024;

bool ListWriter::allocate() {
    buffer_ = static_cast<char*>(std::calloc(kListBufferSize + kListSlack, 1));
    return buffer_ != nullptr;
}

void ListWriter::put(const void* data, std::size_t bytes) {
    if (cursor_ + bytes > kListBufferSize + kListSlack) std::abort();  // no record is that long
    std::memcpy(buffer_ + cursor_, data, bytes);
    cursor_ += bytes;
}

DWORD ListWriter::header(char letter, std::string_view path) {
    put(&letter, 1);
    put(path.data(), path.size());
    put("", 1);
    return flushIfPast();
}

// Returns the record's offset in the buffer for setType, setStatus and drop. It holds only while
// the record is unsettled: that holds back the flush, which would write the record as it stands
// and start the buffer again at 0.
std::size_t ListWriter::folder(std::string_view path) {
    const std::size_t at = cursor_;
    const char head[2] = {kFolderListed, char(kStatusCopySecurity)};
    put(head, 2);
    put(path.data(), path.size());
    put("", 1);
    unsettled_ = true;
    return at;
}

void ListWriter::setType(std::size_t at, char type) { buffer_[at] = type; }
void ListWriter::setStatus(std::size_t at, std::uint8_t status) { buffer_[at + 1] = char(status); }

// Cuts the buffer back to where the folder record began, so whatever was put after it goes too.
void ListWriter::drop(std::size_t at) {
    cursor_ = at;
    unsettled_ = false;
}

// Makes up for a flush the open folder record may have held back.
DWORD ListWriter::settle() {
    unsettled_ = false;
    return flushIfPast();
}

DWORD ListWriter::file(std::uint8_t attributes, std::uint8_t compare, double size, std::string_view name) {
    // Once a file follows it, its folder record no longer changes.
    unsettled_ = false;
    char head[kFileRecordHead] = {kFileRecord, char(attributes), char(compare), 0};
    std::memcpy(head + 4, &size, 8);
    // One byte is enough for the 255 that isListName allows; "a.txt" makes a record of 13 + 5 = 18
    // bytes.
    head[12] = char(std::uint8_t(name.size()));
    put(head, sizeof head);
    put(name.data(), name.size());
    return flushIfPast();
}

DWORD ListWriter::endPass() { return flushIfPast(); }

DWORD ListWriter::flushIfPast() { return !unsettled_ && cursor_ > flushAt_ ? flush() : 0; }

// Digest and length advance only after a whole write, so they describe exactly the bytes handed to
// the file. A full disk and a short write give the same result code.
DWORD ListWriter::flush() {
    if (cursor_ == 0) return 0;
    auto wrote = file_.write(buffer_, cursor_);
    if (!wrote) return wrote.error() == win::ERROR_DISK_FULL ? kResultShortListWrite : wrote.error();
    if (*wrote < cursor_) return kResultShortListWrite;
    digest_ = listDigest(std::string_view(buffer_, cursor_), digest_);
    written_ += cursor_;
    cursor_ = 0;
    return 0;
}

// If the last flush fails, finished_ stays false and the destructor deletes the file.
DWORD ListWriter::finish() {
    unsettled_ = false;
    put(&kEndRecord, 1);
    if (DWORD e = flush()) return e;
    finished_ = true;
    holdList(HeldList{path_, std::move(file_), written_, digest_});
    return 0;
}

// ---- the held list ----

namespace {

std::mutex gHeldMutex;
std::optional<HeldList>& held() {
    static auto* list = new std::optional<HeldList>;  // outlives static destruction
    return *list;
}

}  // namespace

// One list is held at a time; a newer one replaces it.
void holdList(HeldList list) {
    std::lock_guard lock(gHeldMutex);
    held() = std::move(list);
}

std::optional<HeldList> takeHeldList(std::string_view path) {
    std::lock_guard lock(gHeldMutex);
    if (!held() || !win::equalsNoCase(held()->path, path)) return std::nullopt;
    std::optional<HeldList> out = std::move(held());
    // A moved-from optional still counts as filled; without the reset a second take would get an
    // emptied list.
    held().reset();
    return out;
}

void releaseHeldList() {
    std::lock_guard lock(gHeldMutex);
    held().reset();
}

// ---- reading ----

bool ListReader::fail() {
    damaged_ = true;
    return false;
}

// The record's text points into the reader's data, which must outlive it. Running out of data
// counts as damage, so a caller walking one section, which has no end record, asks atEnd first.
bool ListReader::next(ListRecord& r) {
    if (ended_ || damaged_ || at_ >= data_.size()) return fail();
    const char letter = data_[at_];
    const std::string_view rest = data_.substr(at_ + 1);
    r = ListRecord{};
    r.letter = letter;
    if (isHeaderLetter(letter)) {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) return fail();
        r.kind = ListRecord::Kind::Header;
        r.text = rest.substr(0, nul);
        if (!isHeaderPath(r.text)) return fail();
        at_ += 1 + nul + 1;
        return true;
    }
    if (isFolderLetter(letter)) {
        if (rest.empty()) return fail();
        r.kind = ListRecord::Kind::Folder;
        r.status = std::uint8_t(rest[0]);
        // The search starts past the status byte, so a status of zero is not taken for the end of
        // the path. For "C:\A" the zero is at 5, the text is 4 long and the record takes 7 bytes.
        const std::size_t nul = rest.find('\0', 1);
        if (r.status > kStatusRemoveTarget || nul == std::string_view::npos) return fail();
        r.text = rest.substr(1, nul - 1);
        if (!isListPath(r.text, false)) return fail();
        at_ += 1 + nul + 1;
        return true;
    }
    if (letter == kFileRecord) {
        if (data_.size() - at_ < kFileRecordHead) return fail();
        const char* head = data_.data() + at_;
        r.kind = ListRecord::Kind::File;
        r.attributes = std::uint8_t(head[1]);
        r.compare = std::uint8_t(head[2]);
        std::memcpy(&r.size, head + 4, 8);
        const std::size_t n = std::uint8_t(head[12]);
        if (r.compare != kCompareNewer && r.compare != kCompareMissing && r.compare != kCompareTargetNewer)
            return fail();
        // Up to 2^53 a double holds every whole number exactly, so a size that passes converts to
        // an integer without loss.
        if (!std::isfinite(r.size) || r.size < 0 || r.size > 9007199254740992.0 || r.size != std::floor(r.size))
            return fail();
        // The head is known to fit by now, so the subtraction cannot wrap below zero.
        if (data_.size() - at_ - kFileRecordHead < n) return fail();
        r.text = data_.substr(at_ + kFileRecordHead, n);
        if (!isListName(r.text)) return fail();
        at_ += kFileRecordHead + n;
        return true;
    }
    if (letter == kEndRecord) {
        r.kind = ListRecord::Kind::End;
        at_ += 1;
        ended_ = true;
        return true;
    }
    return fail();
}

// A name is a single path component: the copy appends it to a folder, and a separator or ".."
// would lead elsewhere.
bool isListName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
    return true;
}

// "C:" passes either way, "C:\" and "C:\A\" only with folderWithSeparator. Folder records are read
// without it, since the copy adds the backslash itself.
bool isListPath(std::string_view path, bool folderWithSeparator) {
    if (path.size() < 2 || path.size() >= win::MAX_PATH || !win::driveLetter(path) || path[1] != ':') return false;
    std::string_view rest = path.substr(2);
    if (rest.empty()) return true;
    if (rest.front() != '\\') return false;
    rest.remove_prefix(1);
    if (rest.empty()) return folderWithSeparator;
    if (rest.back() == '\\') {
        if (!folderWithSeparator) return false;
        rest.remove_suffix(1);
    }
    // "A\B" is checked as "A", then "B"; a doubled backslash leaves an empty name, which is
    // refused.
    while (true) {
        const std::size_t sep = rest.find('\\');
        if (!isListName(rest.substr(0, sep))) return false;
        if (sep == std::string_view::npos) return true;
        rest.remove_prefix(sep + 1);
    }
}

}  // namespace savelane
