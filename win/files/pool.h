#pragma once
// Inside the file layer: a few threads to stat the entries of a big folder.
//
// A stat costs a system call per entry, which is most of a scan; spread over
// several threads a folder of a thousand entries is read several times faster.
// The calling thread always takes part, so the work finishes even when no
// helper is free (another listing is using them, or this is a forked child
// whose helpers did not survive the fork). QUILLET_SCAN_THREADS sets how many
// helpers run (0: none); by default one fewer than the processors, at most 7.

#include <cstddef>
#include <functional>

namespace win::files_detail {

// Runs body(begin, end) over chunks of [0, n), returning when all have run.
// Small counts run at once on the calling thread.
void forEachChunk(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace win::files_detail
