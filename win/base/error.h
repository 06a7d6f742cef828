#pragma once
// Windows error numbers and a result type that carries them.
//
// The suite reports failures as Win32 error codes (2, 3, 5, 32, 183, ...), and
// several of its routines are described in terms of the calling thread's last
// error. Our layers return `Result<T>` and, where the suite reads it, also set
// the per-thread last error.
//
//   win::Result<Handle> h = win::openFile(path, ...);
//   if (!h) return h.error();          // a Windows error number
//   use(*h);
//
// Accessing the value of a failed result is a programming error (asserted).

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace win {

using DWORD = std::uint32_t;

// Keep Windows' own names and numbers.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_BAD_FORMAT = 11,
    ERROR_INVALID_ACCESS = 12,
    ERROR_INVALID_DATA = 13,
    ERROR_OUTOFMEMORY = 14,
    ERROR_INVALID_DRIVE = 15,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_BAD_COMMAND = 22,
    ERROR_CRC = 23,
    ERROR_BAD_LENGTH = 24,
    ERROR_SEEK = 25,
    ERROR_SECTOR_NOT_FOUND = 27,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_HANDLE_EOF = 38,
    ERROR_HANDLE_DISK_FULL = 39,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BROKEN_PIPE = 109,
    ERROR_DISK_FULL = 112,
    ERROR_CALL_NOT_IMPLEMENTED = 120,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INVALID_NAME = 123,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_NEGATIVE_SEEK = 131,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_NOT_LOCKED = 158,
    ERROR_BAD_PATHNAME = 161,
    ERROR_BUSY = 170,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_BAD_EXE_FORMAT = 193,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_MORE_DATA = 234,
    ERROR_WAIT_TIMEOUT = 258,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_DIRECTORY = 267,
    ERROR_NOT_OWNER = 288,
    ERROR_TOO_MANY_POSTS = 298,
    ERROR_OPERATION_ABORTED = 995,
    ERROR_IO_PENDING = 997,
    ERROR_NOACCESS = 998,
    ERROR_UNRECOGNIZED_VOLUME = 1005,
    ERROR_CANTOPEN = 1011,
    ERROR_CANTREAD = 1012,
    ERROR_CANTWRITE = 1013,
    ERROR_REGISTRY_CORRUPT = 1015,
    ERROR_KEY_DELETED = 1018,
    ERROR_PROCESS_ABORTED = 1067,
    ERROR_IO_DEVICE = 1117,
    ERROR_MESSAGE_SYNC_ONLY = 1159,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
    ERROR_NOT_FOUND = 1168,
    ERROR_CANCELLED = 1223,
    ERROR_NOT_ALL_ASSIGNED = 1300,
    ERROR_INVALID_OWNER = 1307,
    ERROR_NO_SUCH_PRIVILEGE = 1313,
    ERROR_PRIVILEGE_NOT_HELD = 1314,
    ERROR_INVALID_SECURITY_DESCR = 1338,
    ERROR_FILE_CORRUPT = 1392,
    ERROR_DISK_CORRUPT = 1393,
    ERROR_INVALID_WINDOW_HANDLE = 1400,
    ERROR_INVALID_MENU_HANDLE = 1401,
    ERROR_CANNOT_FIND_WND_CLASS = 1407,
    ERROR_CLASS_ALREADY_EXISTS = 1410,
    ERROR_CLASS_DOES_NOT_EXIST = 1411,
    ERROR_CLASS_HAS_WINDOWS = 1412,
    ERROR_RESOURCE_DATA_NOT_FOUND = 1812,
    ERROR_RESOURCE_TYPE_NOT_FOUND = 1813,
    ERROR_RESOURCE_NAME_NOT_FOUND = 1814,
    ERROR_TIMEOUT = 1460,
    ERROR_NOT_ENOUGH_QUOTA = 1816,
};

// The Windows name of an error number ("ERROR_ACCESS_DENIED"), or its number
// as text when it has no name here. For logs and test messages.
std::string errorName(DWORD error);

// The system's message for an error number, as FormatMessage gives it
// (FORMAT_MESSAGE_FROM_SYSTEM, English): "Access is denied." Numbers without
// a text here answer "Unknown error <n>.".
std::string systemMessage(DWORD error);

// The calling thread's last error (GetLastError / SetLastError).
DWORD lastError();
void setLastError(DWORD error);

// Either a value or a nonzero Windows error number.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T v) : state_(std::move(v)) {}  // NOLINT: implicit by design
    static Result failure(DWORD error) {
        assert(error != ERROR_SUCCESS);
        return Result(Failure{error});
    }

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    DWORD error() const { return ok() ? ERROR_SUCCESS : std::get<Failure>(state_).code; }

    T& value() & {
        assert(ok());
        return std::get<T>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<T>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<T>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T valueOr(T fallback) const { return ok() ? std::get<T>(state_) : fallback; }

private:
    struct Failure {
        DWORD code;
    };
    explicit Result(Failure f) : state_(f) {}
    std::variant<T, Failure> state_;
};

// Success or a Windows error number.
//
//   win::Status s = win::deleteFile(path);
//   if (!s) log(win::errorName(s.error()));
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status failure(DWORD error) {
        assert(error != ERROR_SUCCESS);
        return Status(error);
    }
    // A status from a raw code: 0 is success.
    static Status fromCode(DWORD code) { return Status(code); }

    bool ok() const { return code_ == ERROR_SUCCESS; }
    explicit operator bool() const { return ok(); }
    DWORD error() const { return code_; }

    // A failed Result converts to its Status.
    template <typename T>
    static Status of(const Result<T>& r) {
        return Status(r.error());
    }

private:
    explicit Status(DWORD code) : code_(code) {}
    DWORD code_ = ERROR_SUCCESS;
};

inline Status ok() { return Status(); }
inline Status fail(DWORD error) { return Status::failure(error); }

template <typename T>
Result<T> failure(DWORD error) {
    return Result<T>::failure(error);
}

}  // namespace win
