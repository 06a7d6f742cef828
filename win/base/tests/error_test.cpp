#include "win/base/error.h"

#include <gtest/gtest.h>

#include <thread>

namespace win {
namespace {

TEST(Error, NumbersAreWindowsOwn) {
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, 2u);
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, 3u);
    EXPECT_EQ(ERROR_ACCESS_DENIED, 5u);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, 32u);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, 183u);
    EXPECT_EQ(ERROR_MORE_DATA, 234u);
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, 206u);
    EXPECT_EQ(errorName(ERROR_SHARING_VIOLATION), "ERROR_SHARING_VIOLATION");
    EXPECT_EQ(errorName(4242), "4242");
}

TEST(Error, SystemMessagesAreTheSystemsTextsForItsNumbers) {
    EXPECT_EQ(systemMessage(ERROR_ACCESS_DENIED), "Access is denied.");
    EXPECT_EQ(systemMessage(ERROR_SHARING_VIOLATION),
              "The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(systemMessage(ERROR_DIR_NOT_EMPTY), "The directory is not empty.");
    EXPECT_EQ(systemMessage(4242), "Unknown error 4242.");
}

TEST(Error, ResultCarriesValueOrError) {
    Result<int> good = 7;
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    EXPECT_EQ(good.error(), ERROR_SUCCESS);

    Result<int> bad = failure<int>(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(bad.valueOr(3), 3);
    EXPECT_EQ(Status::of(bad).error(), ERROR_ACCESS_DENIED);

    EXPECT_TRUE(ok());
    EXPECT_EQ(fail(ERROR_DISK_FULL).error(), ERROR_DISK_FULL);
    EXPECT_TRUE(Status::fromCode(0));
}

TEST(Error, LastErrorIsPerThread) {
    setLastError(ERROR_PATH_NOT_FOUND);
    DWORD seenByOther = 99;
    std::thread([&] { seenByOther = lastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(lastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace win
