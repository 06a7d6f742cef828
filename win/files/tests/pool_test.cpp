#include "win/files/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace win::files_detail {
namespace {

// Runs forEachChunk over n and says whether every index ran exactly once, and
// all of them before it returned. A chunk now and then is slow, so a helper is
// still inside its chunk when the caller runs out of work.
bool coversEachOnce(std::size_t n) {
    auto seen = std::make_unique<std::atomic<int>[]>(n);
    forEachChunk(n, [&](std::size_t from, std::size_t to) {
        if (from >= to || to > n) return;
        if (from % 5 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (std::size_t i = from; i < to; ++i) seen[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < n; ++i)
        if (seen[i].load() != 1) return false;
    return true;
}

// Sizes either side of the inline limit and of the chunk bounds.
TEST(ScanPool, EveryIndexRunsOnceBeforeTheCallReturns) {
    for (std::size_t n : {0, 1, 23, 24, 25, 31, 100, 257, 1000, 5003}) EXPECT_TRUE(coversEachOnce(n)) << n;
    // Many small listings in a row: each hand-off starts from helpers asleep.
    for (int round = 0; round < 300; ++round) ASSERT_TRUE(coversEachOnce(40 + round % 7)) << round;
}

// A listing that finds the helpers taken works alone; none waits for another.
TEST(ScanPool, ListingsAtOnceEachCoverTheirOwnWork) {
    std::atomic<int> failed{0};
    std::vector<std::thread> listings;
    for (int t = 0; t < 6; ++t)
        listings.emplace_back([&, t] {
            for (int round = 0; round < 60; ++round)
                if (!coversEachOnce(30 + std::size_t(t) * 50 + std::size_t(round))) failed.fetch_add(1);
        });
    for (std::thread& t : listings) t.join();
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace win::files_detail
