#pragma once
// Semaphores, events and the waits on them (CreateSemaphore, OpenSemaphore,
// ReleaseSemaphore, CreateEvent, SetEvent, ResetEvent, WaitForSingleObject,
// WaitForMultipleObjects, CloseHandle).
//
// A named object belongs to the machine: every process of the machine that
// creates or opens the name gets the same object, and it lives while any
// process holds a handle to it. A program that crashed holds nothing, so its
// single-instance semaphore is gone with it. Creating a name that exists
// succeeds, hands out the existing object and sets the last error to
// ERROR_ALREADY_EXISTS (0 when the object is new), as the single-instance
// guards expect. Names are case-sensitive, as Windows' are; an empty name
// makes an object of this process alone.
//
//   auto guard = win::createSemaphore("BAKOVA99", 0, 1);
//   if (guard && win::lastError() == win::ERROR_ALREADY_EXISTS) return 0;  // another instance runs
//   ...
//   guard->release(1);                         // the handle closes with the object
//
// Waits read the process clock (win/base/clock.h). On a virtual clock a
// finite wait moves the clock on while the objects stay unsignaled, about
// ten virtual milliseconds per real one, so other processes still get real
// time to act; an infinite wait blocks in real time without moving it. On
// the machine's shared virtual clock a wait says until when it waits and
// only an advance moves time.
//
// Where ours differs: handles are move-only objects (closing is destruction
// or close()); a wait for all objects takes them one by one and gives back
// what it took when one is missing, which is atomic only within a process.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "win/base/error.h"
#include "win/sync/waitable.h"

namespace win {

namespace detail {
struct NamedObjects;
}

using LONG = std::int32_t;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Access rights a handle is opened with.
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// Any handle a wait accepts. An empty (closed or moved-from) one fails waits
// with ERROR_INVALID_HANDLE.
class WaitObject {
public:
    WaitObject() = default;
    WaitObject(WaitObject&&) noexcept = default;
    WaitObject& operator=(WaitObject&&) noexcept = default;

    bool valid() const { return impl_ != nullptr; }
    DWORD access() const { return access_; }
    // CloseHandle: ERROR_INVALID_HANDLE when already closed.
    Status close();

    // For the wait functions and the platform modules that derive from this.
    detail::Waitable* waitable() const { return impl_.get(); }

protected:
    WaitObject(std::shared_ptr<detail::Waitable> impl, DWORD access) : impl_(std::move(impl)), access_(access) {}
    ~WaitObject() = default;

private:
    std::shared_ptr<detail::Waitable> impl_;
    DWORD access_ = 0;
};

class Semaphore : public WaitObject {
public:
    Semaphore() = default;
    // ReleaseSemaphore: adds `count` (> 0); ERROR_TOO_MANY_POSTS, count
    // unchanged, when that would pass the maximum; ERROR_ACCESS_DENIED
    // without SEMAPHORE_MODIFY_STATE.
    Status release(LONG count = 1, LONG* previous = nullptr);
    bool alreadyExisted() const { return existed_; }

private:
    friend struct detail::NamedObjects;
    Semaphore(std::shared_ptr<detail::Waitable> impl, DWORD access, bool existed)
        : WaitObject(std::move(impl), access), existed_(existed) {}
    bool existed_ = false;
};

class Event : public WaitObject {
public:
    Event() = default;
    Status set();    // SetEvent
    Status reset();  // ResetEvent
    bool alreadyExisted() const { return existed_; }

private:
    friend struct detail::NamedObjects;
    Event(std::shared_ptr<detail::Waitable> impl, DWORD access, bool existed)
        : WaitObject(std::move(impl), access), existed_(existed) {}
    bool existed_ = false;
};

// ERROR_INVALID_PARAMETER unless 0 <= initial <= maximum and maximum > 0.
// An existing name of another kind fails with ERROR_INVALID_HANDLE.
Result<Semaphore> createSemaphore(std::string_view name, LONG initial, LONG maximum);
// ERROR_FILE_NOT_FOUND when no process holds the name.
Result<Semaphore> openSemaphore(DWORD access, std::string_view name);

Result<Event> createEvent(std::string_view name, bool manualReset, bool initialState);
Result<Event> openEvent(DWORD access, std::string_view name);

// WAIT_OBJECT_0 (+ index), WAIT_TIMEOUT, or WAIT_FAILED with the last error
// set (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED without SYNCHRONIZE,
// ERROR_INVALID_PARAMETER for no or too many objects).
DWORD waitForSingleObject(const WaitObject& object, DWORD milliseconds);
DWORD waitForMultipleObjects(std::span<const WaitObject* const> objects, bool waitAll, DWORD milliseconds);
inline DWORD waitForMultipleObjects(std::initializer_list<const WaitObject*> objects, bool waitAll,
                                    DWORD milliseconds) {
    return waitForMultipleObjects(std::span<const WaitObject* const>(objects.begin(), objects.size()), waitAll,
                                  milliseconds);
}

}  // namespace win
