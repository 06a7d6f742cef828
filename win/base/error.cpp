#include "win/base/error.h"

namespace win {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD lastError() { return tLastError; }
void setLastError(DWORD error) { tLastError = error; }

std::string systemMessage(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return "The operation completed successfully.";
        case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
        case ERROR_ACCESS_DENIED: return "Access is denied.";
        case ERROR_INVALID_HANDLE: return "The handle is invalid.";
        case ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command.";
        case ERROR_WRITE_PROTECT: return "The media is write protected.";
        case ERROR_NOT_READY: return "The device is not ready.";
        case ERROR_WRITE_FAULT: return "The system cannot write to the specified device.";
        case ERROR_READ_FAULT: return "The system cannot read from the specified device.";
        case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
        case ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another process.";
        case ERROR_LOCK_VIOLATION:
            return "The process cannot access the file because another process has locked a portion of the file.";
        case ERROR_DISK_FULL: return "There is not enough space on the disk.";
        case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
        case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
        case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.";
        default: return "Unknown error " + std::to_string(error) + ".";
    }
}

std::string errorName(DWORD error) {
    switch (error) {
#define NAME(e) \
    case e: return #e;
        NAME(ERROR_SUCCESS)
        NAME(ERROR_INVALID_FUNCTION)
        NAME(ERROR_FILE_NOT_FOUND)
        NAME(ERROR_PATH_NOT_FOUND)
        NAME(ERROR_TOO_MANY_OPEN_FILES)
        NAME(ERROR_ACCESS_DENIED)
        NAME(ERROR_INVALID_HANDLE)
        NAME(ERROR_NOT_ENOUGH_MEMORY)
        NAME(ERROR_BAD_FORMAT)
        NAME(ERROR_INVALID_ACCESS)
        NAME(ERROR_INVALID_DATA)
        NAME(ERROR_OUTOFMEMORY)
        NAME(ERROR_INVALID_DRIVE)
        NAME(ERROR_NOT_SAME_DEVICE)
        NAME(ERROR_NO_MORE_FILES)
        NAME(ERROR_WRITE_PROTECT)
        NAME(ERROR_NOT_READY)
        NAME(ERROR_BAD_COMMAND)
        NAME(ERROR_CRC)
        NAME(ERROR_BAD_LENGTH)
        NAME(ERROR_SEEK)
        NAME(ERROR_SECTOR_NOT_FOUND)
        NAME(ERROR_WRITE_FAULT)
        NAME(ERROR_READ_FAULT)
        NAME(ERROR_GEN_FAILURE)
        NAME(ERROR_SHARING_VIOLATION)
        NAME(ERROR_LOCK_VIOLATION)
        NAME(ERROR_HANDLE_EOF)
        NAME(ERROR_HANDLE_DISK_FULL)
        NAME(ERROR_NOT_SUPPORTED)
        NAME(ERROR_FILE_EXISTS)
        NAME(ERROR_INVALID_PARAMETER)
        NAME(ERROR_BROKEN_PIPE)
        NAME(ERROR_DISK_FULL)
        NAME(ERROR_NOT_LOCKED)
        NAME(ERROR_CALL_NOT_IMPLEMENTED)
        NAME(ERROR_INSUFFICIENT_BUFFER)
        NAME(ERROR_INVALID_NAME)
        NAME(ERROR_MOD_NOT_FOUND)
        NAME(ERROR_PROC_NOT_FOUND)
        NAME(ERROR_NEGATIVE_SEEK)
        NAME(ERROR_DIR_NOT_EMPTY)
        NAME(ERROR_BAD_PATHNAME)
        NAME(ERROR_BUSY)
        NAME(ERROR_ALREADY_EXISTS)
        NAME(ERROR_BAD_EXE_FORMAT)
        NAME(ERROR_FILENAME_EXCED_RANGE)
        NAME(ERROR_MORE_DATA)
        NAME(ERROR_WAIT_TIMEOUT)
        NAME(ERROR_NO_MORE_ITEMS)
        NAME(ERROR_DIRECTORY)
        NAME(ERROR_NOT_OWNER)
        NAME(ERROR_TOO_MANY_POSTS)
        NAME(ERROR_OPERATION_ABORTED)
        NAME(ERROR_IO_PENDING)
        NAME(ERROR_NOACCESS)
        NAME(ERROR_UNRECOGNIZED_VOLUME)
        NAME(ERROR_CANTOPEN)
        NAME(ERROR_CANTREAD)
        NAME(ERROR_CANTWRITE)
        NAME(ERROR_REGISTRY_CORRUPT)
        NAME(ERROR_KEY_DELETED)
        NAME(ERROR_PROCESS_ABORTED)
        NAME(ERROR_IO_DEVICE)
        NAME(ERROR_MESSAGE_SYNC_ONLY)
        NAME(ERROR_DEVICE_NOT_CONNECTED)
        NAME(ERROR_NOT_FOUND)
        NAME(ERROR_CANCELLED)
        NAME(ERROR_NOT_ALL_ASSIGNED)
        NAME(ERROR_INVALID_OWNER)
        NAME(ERROR_NO_SUCH_PRIVILEGE)
        NAME(ERROR_PRIVILEGE_NOT_HELD)
        NAME(ERROR_INVALID_SECURITY_DESCR)
        NAME(ERROR_FILE_CORRUPT)
        NAME(ERROR_DISK_CORRUPT)
        NAME(ERROR_INVALID_WINDOW_HANDLE)
        NAME(ERROR_INVALID_MENU_HANDLE)
        NAME(ERROR_CANNOT_FIND_WND_CLASS)
        NAME(ERROR_CLASS_ALREADY_EXISTS)
        NAME(ERROR_CLASS_DOES_NOT_EXIST)
        NAME(ERROR_CLASS_HAS_WINDOWS)
        NAME(ERROR_RESOURCE_DATA_NOT_FOUND)
        NAME(ERROR_RESOURCE_TYPE_NOT_FOUND)
        NAME(ERROR_RESOURCE_NAME_NOT_FOUND)
        NAME(ERROR_TIMEOUT)
        NAME(ERROR_NOT_ENOUGH_QUOTA)
#undef NAME
    }
    return std::to_string(error);
}

}  // namespace win
