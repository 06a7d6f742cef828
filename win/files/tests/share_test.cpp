// Share modes between handles, in one process and across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

using machine::testing::TempMachine;

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SD = FILE_SHARE_DELETE;

// Another process of the machine holding a file open until destroyed.
class Holder {
public:
    // Forks a child that opens the file, sends its error code up one pipe and then blocks on the
    // other. The parent waits for that code, so once the constructor returns the open has already
    // succeeded or failed.
    Holder(const std::string& path, DWORD access, DWORD share) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            auto f = createFile(path, access, share, OPEN_EXISTING);
            // Zero when the open succeeded, so the parent needs one number for both outcomes.
            const DWORD e = f.error();
            (void)!::write(up[1], &e, sizeof e);
            // Blocks here with `f` still open. The child then leaves through `_exit`, which runs
            // no destructors, so the file is let go by the end of the process.
            char go;
            (void)!::read(down[0], &go, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        fromChild_ = up[0];
        toChild_ = down[1];
        // A child that dies before reporting leaves a short read. The value of all ones then
        // matches neither success nor an error the tests expect.
        if (::read(fromChild_, &openError_, sizeof openError_) != sizeof openError_) openError_ = ~0u;
    }
    ~Holder() { release(); }
    DWORD openError() const { return openError_; }
    // Ends the child, either by a byte that lets it exit or by SIGKILL. Waiting for it before
    // returning means its handles are gone by then, so a caller may open the file at once.
    // Clearing `pid_` makes a second call, such as the destructor's, do nothing.
    void release(bool kill = false) {
        if (pid_ <= 0) return;
        if (kill) ::kill(pid_, SIGKILL);
        else (void)!::write(toChild_, "x", 1);
        ::waitpid(pid_, nullptr, 0);
        ::close(fromChild_);
        ::close(toChild_);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int fromChild_ = -1;
    int toChild_ = -1;
    DWORD openError_ = 0;
};

// One row: a handle already open, a second open, and the error that second open must give, 0 for
// success. For example, held R sharing SR against a new R sharing only SW fails, because the new
// open does not share the read right already held.
struct Case {
    DWORD heldAccess, heldShare;
    DWORD access, share;
    DWORD error;
};

// As Windows' share table: a new open must share every right already held,
// and every right it asks for must be shared by every handle already open.
const Case kMatrix[] = {
    {R, SR, R, SR, 0},
    {R, SR, R, SR | SW, 0},
    {R, SR, W, SR | SW, ERROR_SHARING_VIOLATION},
    {R, SR, R, SW, ERROR_SHARING_VIOLATION},
    {R, SR | SW, W, SR, 0},
    {W, SR, R, SR, ERROR_SHARING_VIOLATION},
    {W, SR, R, SR | SW, 0},
    {W, SR | SW, W, SR | SW, 0},
    {W, SR, W, SR | SW, ERROR_SHARING_VIOLATION},
    {RW, SR | SW, RW, SR | SW, 0},
    {RW, SR | SW, R, SR, ERROR_SHARING_VIOLATION},
    {R, 0, R, SR | SW | SD, ERROR_SHARING_VIOLATION},
    {R, 0, 0, 0, 0},  // attributes only: no share mode applies
    {0, 0, RW, 0, 0},
    {R, SR, DELETE, SR | SW | SD, ERROR_SHARING_VIOLATION},
    {R, SR | SD, DELETE, SR | SW | SD, 0},
};

TEST(FileShare, HandlesOfTwoProcessesFollowTheShareTable) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\shared.dat", "data"));
    for (const Case& c : kMatrix) {
        SCOPED_TRACE(::testing::Message() << "held " << std::hex << c.heldAccess << "/" << c.heldShare << ", open "
                                          << c.access << "/" << c.share);
        // Lives for one row only; its destructor waits for the child, so no handle carries over
        // into the next row.
        Holder other("C:\\shared.dat", c.heldAccess, c.heldShare);
        ASSERT_EQ(other.openError(), 0u);
        auto f = createFile("C:\\shared.dat", c.access, c.share, OPEN_EXISTING);
        EXPECT_EQ(f.error(), c.error);
        // On failure the thread's last error must agree with the returned one.
        if (!f) {
            EXPECT_EQ(lastError(), c.error);
        }
    }
}

TEST(FileShare, HandlesOfOneProcessFollowTheSameTable) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\shared.dat", "data"));
    for (const Case& c : kMatrix) {
        auto held = createFile("C:\\shared.dat", c.heldAccess, c.heldShare, OPEN_EXISTING);
        ASSERT_TRUE(held);
        // The second file is a temporary that closes at the end of the statement, and `held`
        // closes at the end of the row.
        EXPECT_EQ(createFile("C:\\shared.dat", c.access, c.share, OPEN_EXISTING).error(), c.error);
    }
}

TEST(FileShare, AHandleOpensTheOtherWayRound) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\shared.dat", "data"));
    auto mine = createFile("C:\\shared.dat", W, SR, OPEN_EXISTING);
    ASSERT_TRUE(mine);
    // Each `Holder` here is a temporary, gone before the next statement. This one fails because it
    // does not share the write access that `mine` holds; the next one adds SW and passes.
    EXPECT_EQ(Holder("C:\\shared.dat", R, SR).openError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Holder("C:\\shared.dat", R, SR | SW).openError(), 0u);
}

TEST(FileShare, AClosedOrCrashedHolderReleasesAtOnce) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\shared.dat", "data"));
    Holder closes("C:\\shared.dat", RW, 0);
    EXPECT_EQ(createFile("C:\\shared.dat", R, SR | SW, OPEN_EXISTING).error(), ERROR_SHARING_VIOLATION);
    closes.release();
    EXPECT_TRUE(createFile("C:\\shared.dat", R, SR | SW, OPEN_EXISTING));

    Holder crashes("C:\\shared.dat", RW, 0);
    EXPECT_EQ(createFile("C:\\shared.dat", R, SR | SW, OPEN_EXISTING).error(), ERROR_SHARING_VIOLATION);
    // Killed while blocked, so the child gets no chance to clean up: the share state must not
    // depend on the holder closing its file.
    crashes.release(true);
    EXPECT_TRUE(createFile("C:\\shared.dat", R, SR | SW, OPEN_EXISTING));
}

TEST(FileShare, DeleteMoveAndRemoveNeedTheDeleteShare) {
    TempMachine pc;
    ASSERT_TRUE(testing::writeFile("C:\\a.txt", "a"));
    ASSERT_TRUE(createDirectory("C:\\dir"));
    {
        // Shares reading only, so both the delete and the move fail and the file keeps its name
        // for the steps after this block.
        Holder other("C:\\a.txt", R, SR);
        EXPECT_EQ(deleteFile("C:\\a.txt").error(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(moveFile("C:\\a.txt", "C:\\b.txt").error(), ERROR_SHARING_VIOLATION);
        Holder folder("C:\\dir", R, SR);
        ASSERT_EQ(folder.openError(), DWORD(ERROR_ACCESS_DENIED));  // no backup semantics
    }
    {
        // This time the folder really is opened, by this process. The handle closes with the
        // block, and the same removal then succeeds.
        auto dir = createFile("C:\\dir", R, SR, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        EXPECT_EQ(removeDirectory("C:\\dir").error(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_TRUE(removeDirectory("C:\\dir"));
    // Stays open through both calls below. The delete goes by the new name while the handle was
    // opened under the old one.
    Holder sharesDelete("C:\\a.txt", R, SR | SD);
    EXPECT_TRUE(moveFile("C:\\a.txt", "C:\\b.txt"));
    EXPECT_TRUE(deleteFile("C:\\b.txt"));
}

}  // namespace
}  // namespace win
