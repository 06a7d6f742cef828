#pragma once
// Inside the file layer: room on a volume.
//
// A volume with a configured capacity (and every FAT16 volume, which cannot
// pass 2 GiB) has free = capacity - what its files use, counted in 4 KiB
// clusters. The count is one number shared by every process of the machine
// (state/usage-<letter>, mapped): the layer adds every size change it makes,
// and recounts by a walk of the volume when a free-space query finds the count
// older than five seconds, so changes made behind the layer's back show soon:
// on a thread of its own, the query answering with the count it has (only
// the first count of a volume is waited for).

#include <cstdint>
#include <optional>

#include "win/files/host.h"

namespace win::files_detail {

constexpr std::uint64_t kClusterBytes = 4096;
std::uint64_t allocated(std::uint64_t size);

std::optional<std::uint64_t> capacityOf(const VolumeRef& volume);

// Whether a file may grow from oldSize to newSize: the volume's file-size
// limit, a disk-full fault, and the capacity. ERROR_DISK_FULL when not.
Status admitGrowth(const VolumeRef& volume, std::uint64_t oldSize, std::uint64_t newSize);

// Records a size change made through the layer (a delete: newSize 0).
void recordResize(const VolumeRef& volume, std::uint64_t oldSize, std::uint64_t newSize);

// Bytes the volume's files use; a stale count starts a recount behind the caller.
std::uint64_t usedBytes(const VolumeRef& volume);

}  // namespace win::files_detail
