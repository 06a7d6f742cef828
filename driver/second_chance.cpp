#include "driver/second_chance.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "win/base/strings.h"
#include "win/kernel/kernel.h"

using namespace win;

namespace {

constexpr ULONG kPoolTag = 'D' | ('d' << 8) | ('k' << 16) | (' ' << 24);  // "Ddk " in memory
constexpr ULONG kListBlock = 5120;
constexpr ULONG kListBufferSize = kListBlock + 8;  // at least 8 '$' after a block's data
constexpr ULONG kCopyBlock = 5120;
constexpr std::size_t kLineMax = 128;
constexpr int kVolumeTries = 6;
constexpr int kTries = 26;       // each open, read and write
constexpr int kCloseTries = 33;  // each close
constexpr USHORT kNameBufferBytes = 256;
constexpr USHORT kDestinationBufferBytes = 520;
constexpr char kEndOfList = '$';
constexpr std::string_view kVolumePrefix = "\\Device\\HarddiskVolume";

const WCHAR kListName[] = u"\\SystemRoot\\Quillet\\QLDR.LOG";
const WCHAR kStagingRoot[] = u"\\SystemRoot\\Quillet\\";

template <typename Call>
NTSTATUS tried(int times, Call&& call) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (int i = 0; i < times; ++i)
        if (NT_SUCCESS(status = call())) break;
    return status;
}

OBJECT_ATTRIBUTES attributesOf(UNICODE_STRING* name) {
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return oa;
}

HANDLE open(UNICODE_STRING* name, ACCESS_MASK access, ULONG share, ULONG disposition) {
    OBJECT_ATTRIBUTES oa = attributesOf(name);
    IO_STATUS_BLOCK iosb;
    HANDLE handle = nullptr;
    NTSTATUS status = tried(kTries, [&] {
        return ZwCreateFile(&handle, access, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                            FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    });
    return NT_SUCCESS(status) ? handle : nullptr;
}

HANDLE openForReading(UNICODE_STRING* name) {
    return open(name, FILE_READ_DATA | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN);
}

// Forgets the handle whether or not a close took.
void close(HANDLE& handle) {
    if (!handle) return;
    HANDLE h = handle;
    handle = nullptr;
    (void)tried(kCloseTries, [&] { return ZwClose(h); });
}

// Bytes read, or nullopt when every try failed (the end of the file too).
std::optional<ULONG> read(HANDLE file, void* buffer, ULONG length) {
    IO_STATUS_BLOCK iosb;
    NTSTATUS status = tried(
        kTries, [&] { return ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, buffer, length, nullptr, nullptr); });
    if (!NT_SUCCESS(status)) return std::nullopt;
    return static_cast<ULONG>(iosb.Information);
}

bool write(HANDLE file, void* buffer, ULONG length) {
    IO_STATUS_BLOCK iosb;
    return NT_SUCCESS(tried(
        kTries, [&] { return ZwWriteFile(file, nullptr, nullptr, nullptr, &iosb, buffer, length, nullptr, nullptr); }));
}

// The list, a byte at a time through the '$'-filled buffer: reaching the end
// of a block reads the next one, so a record, its carriage return or its
// line feed may cross the boundary; a '$' inside a block ends the list.
class ListReader {
public:
    ListReader(HANDLE list, char* buffer) : list_(list), buffer_(buffer) {}

    // The byte at the reading position; nullopt when a block could not be
    // read (the end of the file too), which ends the job.
    std::optional<char> peek() {
        if (position_ == kListBlock || !loaded_) {
            std::memset(buffer_, kEndOfList, kListBufferSize);
            if (!read(list_, buffer_, kListBlock)) return std::nullopt;
            loaded_ = true;
            position_ = 0;
        }
        return buffer_[position_];
    }
    void advance() { ++position_; }

private:
    HANDLE list_;
    char* buffer_;
    ULONG position_ = 0;
    bool loaded_ = false;
};

// A record the copier stages: a drive letter, its volume's device name
// "\Device\HarddiskVolumeN" and the file's path below the volume.
struct Record {
    char letter = 0;
    std::string_view prefix;  // "\Device\HarddiskVolume" as the line spells it
    unsigned long volume = 0;
    std::string_view below;  // after the third backslash
};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only a letter, "\Device\HarddiskVolumeN\" and a path of plain names: the
// list is read with the kernel's rights, so it names no other device and
// climbs out of no folder.
std::optional<Record> parseRecord(char letter, std::string_view line) {
    if (!isLetter(letter) || line.size() <= kVolumePrefix.size()) return std::nullopt;
    Record r;
    r.letter = letter;
    r.prefix = line.substr(0, kVolumePrefix.size());
    if (!equalsNoCase(r.prefix, kVolumePrefix)) return std::nullopt;
    std::size_t i = kVolumePrefix.size();
    const std::size_t digits = i;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        r.volume = r.volume * 10 + unsigned(line[i] - '0');
        if (r.volume > 999999) return std::nullopt;
    }
    if (i == digits || i == line.size() || line[i] != '\\') return std::nullopt;
    r.below = line.substr(i + 1);
    std::string_view rest = r.below;
    while (true) {
        const std::size_t slash = rest.find('\\');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return r;
}

// `text` into `out` (its own buffer of `bytes`); false when it does not fit.
bool toUnicode(std::string_view text, UNICODE_STRING& out, WCHAR* buffer, USHORT bytes) {
    ANSI_STRING ansi;
    ansi.Buffer = const_cast<CHAR*>(text.data());
    ansi.Length = ansi.MaximumLength = static_cast<USHORT>(text.size());
    out.Buffer = buffer;
    out.Length = 0;
    out.MaximumLength = bytes;
    return text.size() <= kLineMax && NT_SUCCESS(RtlAnsiStringToUnicodeString(&out, &ansi, 0));
}

enum class Outcome { Next, EndJob };

// Stages one record: the source tried on volume numbers N to N + 5, the
// destination superseded, the data copied block by block. A copy that does
// not reach the source's end is removed, so no short file is taken for the
// file it stands for.
Outcome copyRecord(const Record& r, void* copyBuffer) {
    WCHAR sourceBuffer[kNameBufferBytes / sizeof(WCHAR)];
    UNICODE_STRING source;
    HANDLE from = nullptr;
    for (int attempt = 0; attempt < kVolumeTries && !from; ++attempt) {
        const std::string name =
            std::string(r.prefix) + std::to_string(r.volume + unsigned(attempt)) + '\\' + std::string(r.below);
        if (!toUnicode(name, source, sourceBuffer, kNameBufferBytes)) break;  // a longer number no longer fits
        from = openForReading(&source);
    }
    if (!from) return Outcome::Next;

    WCHAR destinationBuffer[kDestinationBufferBytes / sizeof(WCHAR)];
    UNICODE_STRING destination{0, kDestinationBufferBytes, destinationBuffer};
    UNICODE_STRING root;
    RtlInitUnicodeString(&root, kStagingRoot);
    WCHAR tailBuffer[kNameBufferBytes / sizeof(WCHAR)];
    UNICODE_STRING tail;
    const std::string below = std::string(1, r.letter) + '\\' + std::string(r.below);
    if (!toUnicode(below, tail, tailBuffer, kNameBufferBytes) ||
        !NT_SUCCESS(RtlAppendUnicodeStringToString(&destination, &root)) ||
        !NT_SUCCESS(RtlAppendUnicodeStringToString(&destination, &tail))) {
        close(from);
        return Outcome::Next;
    }
    HANDLE to = open(&destination, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, 0, FILE_SUPERSEDE);
    if (!to) {
        close(from);
        return Outcome::Next;
    }

    IO_STATUS_BLOCK iosb;
    FILE_STANDARD_INFORMATION info;
    bool whole = NT_SUCCESS(ZwQueryInformationFile(from, &iosb, &info, sizeof info, FileStandardInformation));
    Outcome outcome = Outcome::Next;
    for (std::int64_t left = whole ? info.EndOfFile.QuadPart : 0; left > 0;) {
        const auto got = read(from, copyBuffer, static_cast<ULONG>(left < kCopyBlock ? left : kCopyBlock));
        if (!got || *got == 0) {
            whole = false;
            break;
        }
        left -= *got;
        if (!write(to, copyBuffer, *got)) {
            whole = false;
            outcome = Outcome::EndJob;
            break;
        }
    }
    close(from);
    close(to);
    if (!whole) {
        OBJECT_ATTRIBUTES oa = attributesOf(&destination);
        (void)tried(kTries, [&] { return ZwDeleteFile(&oa); });
    }
    return outcome;
}

// Reads the records after the header and stages each; returns at the end of
// the list, a failed list read or a failed write.
void copyListed(ListReader& list, void* copyBuffer) {
    std::optional<char> c = list.peek();
    if (!c) return;
    // The header holds no backslash: the first one belongs to the first
    // record, whose letter is the byte before it (none at the list's start).
    char letter = 0;
    while (*c != '\\') {
        if (*c == kEndOfList) return;
        letter = *c;
        list.advance();
        if (!(c = list.peek())) return;
    }
    for (bool first = true;; first = false) {
        if (!first) {
            if (!(c = list.peek()) || *c == kEndOfList) return;
            letter = *c;
            list.advance();
        }
        std::string line;
        bool tooLong = false;
        while (true) {
            if (!(c = list.peek())) return;
            if (*c == kEndOfList) return;  // the list ends inside this line: no whole record
            list.advance();
            if (*c == '\r') break;
            if (line.size() < kLineMax) line += *c;
            else tooLong = true;
        }
        if (!tooLong)
            if (auto record = parseRecord(letter, line))
                if (copyRecord(*record, copyBuffer) == Outcome::EndJob) return;
        if (!(c = list.peek())) return;
        if (*c == '\n') list.advance();
    }
}

}  // namespace

void CopySecondChanceFiles() {
    UNICODE_STRING listName;
    RtlInitUnicodeString(&listName, kListName);
    HANDLE list = openForReading(&listName);
    if (!list) return;
    void* listBuffer = ExAllocatePoolWithTag(NonPagedPool, kListBufferSize, kPoolTag);
    void* copyBuffer = listBuffer ? ExAllocatePoolWithTag(PagedPool, kCopyBlock, kPoolTag) : nullptr;
    if (listBuffer && copyBuffer) {
        ListReader reader(list, static_cast<char*>(listBuffer));
        copyListed(reader, copyBuffer);
    }
    if (copyBuffer) ExFreePool(copyBuffer);
    if (listBuffer) ExFreePool(listBuffer);
    close(list);
}
