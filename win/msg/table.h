#pragma once
// Private: the machine-wide table of top-level windows, in run/msg.
//
//   handles            the last handle given out (8 bytes, under a file lock)
//   windows/<hwnd>     one record per top-level window, replaced atomically
//   <mark>.lock        held (flock) by a living process for as long as it lives
//   <mark>-<n>.sock    the endpoint of one of its threads
//
// A process's mark is a random name, so a record can never be mistaken for a
// later process's. A record whose owner's lock is free belongs to a process
// that ended without cleaning up (a crash); whoever meets it removes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "win/base/error.h"
#include "win/msg/messages.h"

namespace win::msgdetail {

struct WindowRecord {
    HWND hwnd{};
    std::string owner{};     // the owning process's mark
    std::string endpoint{};  // the owning thread's socket name
    std::uint32_t pid = 0;
    bool visible = false;
    std::string className{};
    std::string title{};
};

// run/msg of the current machine, created on demand; empty without a machine.
std::filesystem::path msgDir();

// This process's mark in dir (made, locked and announced on first use).
Result<std::string> processMark(const std::filesystem::path& dir);

Result<HWND> allocateHandle(const std::filesystem::path& dir);

Status writeRecord(const std::filesystem::path& dir, const WindowRecord& r);
void removeRecord(const std::filesystem::path& dir, HWND h);
std::optional<WindowRecord> readRecord(const std::filesystem::path& dir, HWND h);
// Most recently created first.
std::vector<WindowRecord> listRecords(const std::filesystem::path& dir);

bool ownerAlive(const std::filesystem::path& dir, const std::string& owner);
// Removes what a dead process left behind: its records, endpoints and lock.
void forgetOwner(const std::filesystem::path& dir, const std::string& owner);

}  // namespace win::msgdetail
