// Kernel file calls, pool and strings, over the machine's volumes (win/files).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "win/base/codepage.h"
#include "win/base/strings.h"
#include "win/files/kernel_open.h"
#include "win/files/volumes.h"
#include "win/kernel/kernel.h"

namespace win {

namespace {

// A planned failure for one kind of call. With skip 1 and times 2, the first call goes through,
// the second and third get the status, and from the fourth on calls go through again.
struct Injected {
    int skip = 0;
    int times = 0;  // -1: every call
    NTSTATUS status = STATUS_UNSUCCESSFUL;
};

// Everything the calls share, under one mutex. The mutex is not recursive, so code holding it must
// not call enter, fileOf or another function here that locks it. The handles map owns the open
// files; the pool map only records blocks, which ExFreePool releases.
struct State {
    std::mutex mutex;
    KernelCalls calls;
    std::map<KernelCall, Injected> failures;
    std::map<std::uintptr_t, std::unique_ptr<File>> handles;
    std::uintptr_t nextHandle = 0x80;
    std::map<void*, ULONG> pool;  // block -> tag
};

State& state() {
    static State* s = new State;  // handles may outlive static objects
    return *s;
}

// Counts the call; the status of an injected failure, if one is due.
std::optional<NTSTATUS> enter(KernelCall call, const std::string* name = nullptr) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Counted before looking for a failure, so calls made to fail still show up in the counts and
    // in the opened names.
    ++s.calls.made[call];
    if (name) s.calls.opened.push_back(*name);
    auto it = s.failures.find(call);
    // Zero times means the failure is used up or switched off, and it wins over any skip still
    // left.
    if (it == s.failures.end() || it->second.times == 0) return std::nullopt;
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    // Only a positive count runs down; -1 stays as it is and so fails every call once the skips
    // are spent.
    if (it->second.times > 0) --it->second.times;
    return it->second.status;
}

// Turns the Win32 error of a file operation into the status a driver expects. Several errors share
// one status, and an error not listed becomes STATUS_UNSUCCESSFUL.
NTSTATUS statusOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return STATUS_SUCCESS;
        case ERROR_FILE_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND: return STATUS_OBJECT_PATH_NOT_FOUND;
        case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return STATUS_SHARING_VIOLATION;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return STATUS_OBJECT_NAME_COLLISION;
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE: return STATUS_OBJECT_NAME_INVALID;
        case ERROR_DISK_FULL: return STATUS_DISK_FULL;
        case ERROR_NOT_READY: return STATUS_DEVICE_NOT_READY;
        case ERROR_DEVICE_NOT_CONNECTED: return STATUS_NO_SUCH_DEVICE;
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_CRC: return STATUS_DEVICE_DATA_ERROR;
        default: return STATUS_UNSUCCESSFUL;
    }
}

// The object name as 8-bit text; nullopt when a character has no byte.
std::optional<std::string> narrowName(const UNICODE_STRING* name) {
    // Length counts bytes, not characters: 10 bytes are 5 characters, and an odd length is
    // refused. An empty name may have a null buffer; it gives empty text, which windowsPathOf then
    // turns down.
    if (!name || (name->Length && !name->Buffer) || name->Length % sizeof(WCHAR)) return std::nullopt;
    std::string out;
    for (USHORT i = 0; i < name->Length / sizeof(WCHAR); ++i) {
        auto b = unicodeToAnsi(name->Buffer[i]);
        // A zero character is refused too, since it would end the name early wherever it is read
        // as a C string.
        if (!b || *b == 0) return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

// "\SystemRoot\x", "\Device\HarddiskVolumeN\x", "\??\C:\x", "\DosDevices\C:\x"
// as a Windows path; nullopt for a name that names no file of the machine.
std::optional<std::string> windowsPathOf(std::string_view name) {
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!startsWithNoCase(name, prefix)) return std::nullopt;
        return name.substr(prefix.size());
    };
    if (auto rest = after("\\SystemRoot\\")) return getWindowsDirectory() + "\\" + std::string(*rest);
    for (std::string_view dos : {"\\??\\", "\\DosDevices\\"})
        if (auto rest = after(dos); rest && rest->size() >= 3 && (*rest)[1] == ':' && (*rest)[2] == '\\')
            return std::string(*rest);
    if (!startsWithNoCase(name, "\\Device\\")) return std::nullopt;
    // The search starts at 8, the length of "\Device\", to find the end of the volume name. In
    // "\Device\HarddiskVolume1\x" it stops at 23, which splits the device from "\x".
    const std::size_t slash = name.find('\\', 8);
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view device = name.substr(0, slash);
    // Device names are matched by asking what each drive letter stands for. The first letter whose
    // target equals the device wins, so a volume without a letter cannot be reached by its device
    // name.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char drive[3] = {letter, ':', 0};
        auto shown = queryDosDevice(drive);
        if (shown && equalsNoCase(*shown, device)) return std::string(drive) + std::string(name.substr(slash));
    }
    return std::nullopt;
}

// Maps a kernel disposition to the CreateFile one. Zero is none of the CreateFile values, so it
// marks an unknown disposition for the caller to refuse.
DWORD dispositionOf(ULONG disposition) {
    switch (disposition) {
        case FILE_SUPERSEDE:
        case FILE_OVERWRITE_IF: return CREATE_ALWAYS;
        case FILE_OPEN: return OPEN_EXISTING;
        case FILE_CREATE: return CREATE_NEW;
        case FILE_OPEN_IF: return OPEN_ALWAYS;
        case FILE_OVERWRITE: return TRUNCATE_EXISTING;
        default: return 0;
    }
}

// Folds specific data rights into the generic ones: append alone already asks for GENERIC_WRITE.
// Delete and the attribute rights pass through unchanged, and other bits are dropped.
DWORD win32Access(ACCESS_MASK access) {
    DWORD out = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) out |= GENERIC_READ;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) out |= GENERIC_WRITE;
    return out | (access & (DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
}

// Fills the caller's status block, if there is one, and hands the status back so that an exit is a
// single return. Information stays zero unless a caller passes a byte count.
NTSTATUS complete(IO_STATUS_BLOCK* iosb, NTSTATUS status, ULONG_PTR information = 0) {
    if (iosb) {
        iosb->Status = status;
        iosb->Information = information;
    }
    return status;
}

// The map keeps ownership: the pointer is good only until ZwClose takes the handle out, so it must
// not be kept beyond the call. An unknown handle gives null.
File* fileOf(HANDLE handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == s.handles.end() ? nullptr : it->second.get();
}

// A read's or write's way in: counted, the handle's file, at the offset when one is given.
NTSTATUS transferTo(KernelCall call, HANDLE handle, LARGE_INTEGER* offset, File** file) {
    if (auto injected = enter(call)) return *injected;
    *file = fileOf(handle);
    if (!*file) return STATUS_INVALID_HANDLE;
    // Without an offset the transfer goes on from the file's current position. A failed seek ends
    // the call before any data moves.
    if (offset)
        if (auto at = (*file)->seek(offset->QuadPart); !at) return statusOf(at.error());
    return STATUS_SUCCESS;
}

// Sets name as soon as the text converts, even if it then maps to no path. Callers report either
// failure as STATUS_OBJECT_PATH_NOT_FOUND.
std::optional<std::string> pathOf(OBJECT_ATTRIBUTES* attributes, std::string* name) {
    if (!attributes || attributes->RootDirectory) return std::nullopt;  // names relative to a handle: not ours
    auto text = narrowName(attributes->ObjectName);
    if (!text) return std::nullopt;
    *name = *text;
    return windowsPathOf(*text);
}

}  // namespace

// Only the pointer to the name is stored, so the string must live as long as the attributes are in
// use.
void InitializeObjectAttributes(OBJECT_ATTRIBUTES* attributes, UNICODE_STRING* name, ULONG flags, HANDLE root,
                                PVOID securityDescriptor) {
    *attributes = OBJECT_ATTRIBUTES{sizeof(OBJECT_ATTRIBUTES), root, name, flags, securityDescriptor, nullptr};
}

NTSTATUS ZwCreateFile(HANDLE* FileHandle, ACCESS_MASK DesiredAccess, OBJECT_ATTRIBUTES* ObjectAttributes,
                      IO_STATUS_BLOCK* IoStatusBlock, LARGE_INTEGER*, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG, PVOID, ULONG) {
    // The name is worked out before any check so that every attempt is recorded: "?" stands for
    // one that cannot be converted, and an empty string for a missing one.
    std::string name = ObjectAttributes && ObjectAttributes->ObjectName
                           ? narrowName(ObjectAttributes->ObjectName).value_or("?")
                           : std::string();
    if (auto injected = enter(KernelCall::Create, &name)) return complete(IoStatusBlock, *injected);
    if (!FileHandle) return complete(IoStatusBlock, STATUS_INVALID_PARAMETER);
    const DWORD disposition = dispositionOf(CreateDisposition);
    if (!disposition) return complete(IoStatusBlock, STATUS_INVALID_PARAMETER);
    auto path = pathOf(ObjectAttributes, &name);
    if (!path) return complete(IoStatusBlock, STATUS_OBJECT_PATH_NOT_FOUND);
    const DWORD attributes = FileAttributes & ~DWORD(FILE_ATTRIBUTE_NORMAL);
    auto file = detail::createFileUnchecked(*path, win32Access(DesiredAccess), ShareAccess, disposition, attributes);
    if (!file) return complete(IoStatusBlock, statusOf(file.error()));
    // The lock is taken only now, so opening the file does not hold up other calls.
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Handles run 0x80, 0x84, 0x88 and so on. Closing does not give a value back, so a stale
    // handle does not find a file opened right after it.
    const std::uintptr_t handle = s.nextHandle;
    s.nextHandle += 4;
    s.handles[handle] = std::make_unique<File>(std::move(*file));
    *FileHandle = reinterpret_cast<HANDLE>(handle);
    return complete(IoStatusBlock, STATUS_SUCCESS);
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE, PVOID, PVOID, IO_STATUS_BLOCK* IoStatusBlock, PVOID Buffer, ULONG Length,
                    LARGE_INTEGER* ByteOffset, PULONG) {
    File* file = nullptr;
    if (NTSTATUS s = transferTo(KernelCall::Read, FileHandle, ByteOffset, &file); !NT_SUCCESS(s))
        return complete(IoStatusBlock, s);
    auto got = file->read(Buffer, Length);
    if (!got) return complete(IoStatusBlock, statusOf(got.error()));
    // Zero bytes means end of file only if some were asked for; a read of length zero succeeds
    // with zero bytes.
    if (*got == 0 && Length) return complete(IoStatusBlock, STATUS_END_OF_FILE);
    return complete(IoStatusBlock, STATUS_SUCCESS, *got);
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE, PVOID, PVOID, IO_STATUS_BLOCK* IoStatusBlock, PVOID Buffer,
                     ULONG Length, LARGE_INTEGER* ByteOffset, PULONG) {
    File* file = nullptr;
    if (NTSTATUS s = transferTo(KernelCall::Write, FileHandle, ByteOffset, &file); !NT_SUCCESS(s))
        return complete(IoStatusBlock, s);
    auto put = file->write(Buffer, Length);
    if (!put) return complete(IoStatusBlock, statusOf(put.error()));
    return complete(IoStatusBlock, STATUS_SUCCESS, *put);
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
    if (auto injected = enter(KernelCall::QueryInformation)) return complete(IoStatusBlock, *injected);
    File* file = fileOf(FileHandle);
    if (!file) return complete(IoStatusBlock, STATUS_INVALID_HANDLE);
    if (FileInformationClass != FileStandardInformation) return complete(IoStatusBlock, STATUS_INVALID_INFO_CLASS);
    if (Length < sizeof(FILE_STANDARD_INFORMATION)) return complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH);
    auto info = file->information();
    if (!info) return complete(IoStatusBlock, statusOf(info.error()));
    FILE_STANDARD_INFORMATION out;
    out.EndOfFile.QuadPart = static_cast<std::int64_t>(info->size);
    // Rounds the size up to whole 4096-byte units: 5000 gives 8192, 4096 stays 4096, and 0 stays
    // 0.
    out.AllocationSize.QuadPart = static_cast<std::int64_t>((info->size + 4095) / 4096 * 4096);
    out.NumberOfLinks = info->numberOfLinks;
    out.Directory = (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::memcpy(FileInformation, &out, sizeof out);
    return complete(IoStatusBlock, STATUS_SUCCESS, sizeof out);
}

NTSTATUS ZwClose(HANDLE Handle) {
    if (auto injected = enter(KernelCall::Close)) return *injected;  // the handle stays open
    // The file leaves the map under the lock and is closed after it is released, so a slow close
    // blocks nobody. A second close of the same handle finds nothing. The result of closing the
    // file itself is ignored.
    std::unique_ptr<File> file;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(Handle));
        if (it == s.handles.end()) return STATUS_INVALID_HANDLE;
        file = std::move(it->second);
        s.handles.erase(it);
    }
    (void)file->close();
    return STATUS_SUCCESS;
}

// Deletes by opening the file with delete-on-close and closing it again. Hence the result of the
// close decides the status. The name is not added to the opened list.
NTSTATUS ZwDeleteFile(OBJECT_ATTRIBUTES* ObjectAttributes) {
    if (auto injected = enter(KernelCall::Delete)) return *injected;
    std::string name;
    auto path = pathOf(ObjectAttributes, &name);
    if (!path) return STATUS_OBJECT_PATH_NOT_FOUND;
    auto file = detail::createFileUnchecked(*path, DELETE, 0, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
    if (!file) return statusOf(file.error());
    return statusOf(file->close() ? ERROR_SUCCESS : lastError());
}

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T NumberOfBytes, ULONG Tag) {
    // Any injected failure yields null here, whatever its status, because the call has no status
    // to return.
    if (enter(KernelCall::AllocatePool)) return nullptr;
    // A request for zero bytes still gets a block of its own, and running out of memory gives null
    // instead of an exception.
    void* block = ::operator new(NumberOfBytes ? NumberOfBytes : 1, std::nothrow);
    if (!block) return nullptr;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.pool[block] = Tag;
    return block;
}

// The record goes before the memory does. The other way round, another thread could be given the
// same address and have its new record erased. Null is never recorded, so freeing it does nothing.
void ExFreePool(PVOID P) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (s.pool.erase(P) == 0) return;  // not ours: freeing it would corrupt the host's heap
    }
    ::operator delete(P);
}

NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString) {
    if (AllocateDestinationString || !DestinationString || !SourceString) return STATUS_INVALID_PARAMETER;
    // Computed in size_t because Length is 16 bits: 40000 characters need 80000 bytes, which is
    // then refused instead of wrapping round. That also makes the later cast to USHORT lossless.
    const std::size_t bytes = std::size_t(SourceString->Length) * sizeof(WCHAR);
    if (bytes > DestinationString->MaximumLength || (bytes && !DestinationString->Buffer))
        return STATUS_BUFFER_OVERFLOW;
    for (USHORT i = 0; i < SourceString->Length; ++i)
        DestinationString->Buffer[i] =
            static_cast<WCHAR>(ansiToUnicode(static_cast<unsigned char>(SourceString->Buffer[i])));
    DestinationString->Length = static_cast<USHORT>(bytes);
    // The terminator is optional and not counted in Length. Three characters fit a 6-byte buffer
    // without one; with 8 bytes a zero follows them.
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[SourceString->Length] = 0;
    return STATUS_SUCCESS;
}

// An empty or null source succeeds without touching the destination, and a result that does not
// fit leaves it unchanged.
NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING* Destination, const UNICODE_STRING* Source) {
    if (!Source || Source->Length == 0) return STATUS_SUCCESS;
    const std::size_t length = std::size_t(Destination->Length) + Source->Length;
    if (length > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    // Lengths are in bytes, hence the char pointer. Since memmove allows overlap and Length is
    // updated only afterwards, a string can be appended to itself.
    std::memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = static_cast<USHORT>(length);
    if (length + sizeof(WCHAR) <= Destination->MaximumLength) Destination->Buffer[length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

// Returns a copy made under the lock, so later calls do not change what the caller holds.
KernelCalls kernelCalls() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

std::uint32_t kernelCallCount(KernelCall call) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Uses find because indexing would add an entry for a call that was never made.
    auto it = s.calls.made.find(call);
    return it == s.calls.made.end() ? 0 : it->second;
}

void failKernelCalls(KernelCall call, int times, NTSTATUS status, int skip) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Replaces any earlier plan for this call, including its remaining skips; the two do not add
    // up.
    s.failures[call] = Injected{skip, times, status};
}

// Clears the counts, opened names and planned failures. Open handles and pool blocks stay, as does
// the next handle value.
void resetKernelCalls() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls = {};
    s.failures.clear();
}

std::size_t kernelHandlesOpen() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.handles.size();
}

std::size_t poolBlocksInUse() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.pool.size();
}

// One tag per live block, so a tag repeats if several blocks carry it. The order follows block
// addresses, not the order of allocation.
std::vector<ULONG> poolTagsInUse() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<ULONG> tags;
    for (const auto& [block, tag] : s.pool) tags.push_back(tag);
    return tags;
}

}  // namespace win
