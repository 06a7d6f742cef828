#pragma once
// Internal: a 64-bit counter in a small file of the machine's state folder,
// mapped by every process, read and moved with atomic operations. Throws
// std::runtime_error when the file cannot be made or mapped.
//
//   std::uint64_t* gen = machine::detail::mapSharedCounter(stateDir / "faults.gen");
//   std::atomic_ref<std::uint64_t>(*gen).fetch_add(1);

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace machine::detail {

inline std::uint64_t* mapSharedCounter(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    if (::ftruncate(fd, sizeof(std::uint64_t)) != 0 && errno != EINVAL) {
        ::close(fd);
        throw std::runtime_error("cannot size " + file.string());
    }
    void* p = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map " + file.string());
    return static_cast<std::uint64_t*>(p);
}

inline void unmapSharedCounter(std::uint64_t* counter) {
    if (counter) ::munmap(counter, sizeof(std::uint64_t));
}

}  // namespace machine::detail
