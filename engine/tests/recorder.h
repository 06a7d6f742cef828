#pragma once
// The callbacks a test program exports, as the backup program does, and what
// they were called with.
//
//   Recorder::get().reset();
//   Recorder::get().cancelAtProgress = 3;   // the third UPDATE_PROGRESS answers 0
//   ... run the engine ...
//   EXPECT_EQ(Recorder::get().calls[0], "progress 0 0");

#include <functional>
#include <string>
#include <vector>

namespace savelane::testing {

struct Recorder {
    static Recorder& get();
    void reset() { *this = Recorder(); }

    std::vector<std::string> calls;
    int progressCalls = 0;
    int cancelAtProgress = 0;  // the nth UPDATE_PROGRESS answers 0
    int stopListAt = 0;        // the nth ADD_LIST_ITEM answers 0
    // Called with the number of each UPDATE_PROGRESS call and its arguments.
    std::function<void(int n, int bytes, int verifying)> onProgress;
    int purgeCancelAt = 0;  // the nth PURGE_PROMPT sets its cancel
    int restoreAnswer = 1;
    int restoreCancel = 0;

    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
};

}  // namespace savelane::testing
