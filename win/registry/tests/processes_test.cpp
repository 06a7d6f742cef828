// Several processes (and threads) on one machine's registry at once.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "testbed/testing/temp_machine.h"
#include "win/registry/registry.h"

namespace win {
namespace {

using machine::testing::TempMachine;

// Distinct contents of a distinct length for each (process, item).
std::string pattern(int who, int item) {
    // The content names its owner, so a value cut short or mixed with another writer's cannot
    // compare equal. The text grows by whole units until it reaches the target size: pattern(1, 2)
    // repeats "1:2;" up to 1 + (37 + 22) % 200 = 60 bytes, which is 15 units.
    const std::string unit = std::to_string(who) + ":" + std::to_string(item) + ";";
    std::string out;
    while (out.size() < std::size_t(1 + (who * 37 + item * 11) % 200)) out += unit;
    return out;
}

// Runs body in a child process, which exits 0 when body returns true.
pid_t spawn(const std::function<bool()>& body) {
    // fork copies the stdio buffers, so text still pending here could otherwise be written by both
    // processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Stays false when body throws, so an exception also ends as exit code 1. Leaving through
        // _exit keeps the child from running the destructors and exit handlers it inherited from
        // the parent.
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    return pid;
}

// Reaps the child and folds both ways of ending into one number, as a shell does: its exit status,
// or 128 plus the signal, so SIGKILL (9) gives 137. A failed waitpid gives -1.
int exitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The result is false in every case, so a child's body can report and fail in one return
// statement.
bool complain(const char* what, DWORD error) {
    std::fprintf(stderr, "child %d: %s: %s\n", int(::getpid()), what, errorName(error).c_str());
    return false;
}

// A one-way signal between processes. After fork each process holds its own copy of both ends, and
// a reader sees the end only when the last copy of the write end is closed. A closed end is marked
// -1, so closing it again, as the destructor does, is harmless.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fd[0] >= 0) ::close(fd[0]);
        fd[0] = -1;
    }
    void closeWrite() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
    bool send() { return ::write(fd[1], "x", 1) == 1; }
    // True means released, not signalled: the writer's exit counts as much as a byte. Only a
    // failed read gives false.
    bool wait() {
        char c;
        return ::read(fd[0], &c, 1) >= 0;  // a byte, or the end when the writer closes
    }
};

TEST(RegistryProcesses, ConcurrentWritersLoseNothingAndNeverSeeHalfAValue) {
    TempMachine pc;
    constexpr int kProcesses = 6;
    constexpr int kItems = 60;
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software"));  // the parent's connection exists before fork

    // A starting gate through which no byte is sent. Closing the last write end releases every
    // waiting child, where a single byte would wake just one.
    Pipe start;
    std::vector<pid_t> children;
    for (int who = 0; who < kProcesses; ++who) {
        children.push_back(spawn([&, who] {
            // The child must drop its inherited write end first, or its own copy would keep the
            // read below from ever reaching the end.
            start.closeWrite();
            start.wait();
            for (int item = 0; item < kItems; ++item) {
                auto shared = createKey(HKEY_CURRENT_USER,
                                        "Software\\Shared\\Common");  // made by all at once
                if (!shared) return complain("create", shared.error());
                const std::string name = "p" + std::to_string(who) + "-" + std::to_string(item);
                if (auto s = shared->setValue(name, REG_BINARY, bytesOf(pattern(who, item))); !s)
                    return complain("set", s.error());
                auto mine = shared->readValue(name);
                if (!mine || textOf(mine->data) != pattern(who, item)) return complain("read back", mine.error());
                // Another process's value is missing or whole.
                const int other = (who + 1) % kProcesses;
                // Reads the same item of the next process round the ring (process 5 looks at
                // process 0), which is likely being written at this moment.
                auto theirs = shared->readValue("p" + std::to_string(other) + "-" + std::to_string(item));
                if (theirs ? textOf(theirs->data) != pattern(other, item) : theirs.error() != ERROR_FILE_NOT_FOUND)
                    return complain("read other", theirs.error());
                // Items 0, 10, up to 50 each make a key, so 6 processes make the 36 subkeys
                // counted at the end.
                if (item % 10 == 0 && !createKey(HKEY_CURRENT_USER, "Software\\Shared\\Keys\\" + name))
                    return complain("create key", lastError());
            }
            return true;
        }));
    }
    start.closeWrite();  // all start together
    for (pid_t pid : children) EXPECT_EQ(exitCode(pid), 0);

    auto shared = openKey(HKEY_CURRENT_USER, "Software\\Shared\\Common");
    ASSERT_TRUE(shared);
    // Each process and item has its own name, so one lost write shows as fewer than 360 values.
    EXPECT_EQ(shared->queryInfo()->values, DWORD(kProcesses * kItems));
    for (int who = 0; who < kProcesses; ++who)
        for (int item = 0; item < kItems; ++item) {
            auto v = shared->readValue("p" + std::to_string(who) + "-" + std::to_string(item));
            ASSERT_TRUE(v) << who << "-" << item;
            EXPECT_EQ(textOf(v->data), pattern(who, item));
        }
    EXPECT_EQ(openKey(HKEY_CURRENT_USER, "Software\\Shared\\Keys")->queryInfo()->subkeys,
              DWORD(kProcesses * kItems / 10));
}

TEST(RegistryProcesses, AWriteIsAtOnceVisibleToAnotherProcess) {
    TempMachine pc;
    auto key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Handoff");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setDword("FromParent", 1));
    Pipe toParent, toChild;
    const pid_t child = spawn([&] {
        // The child opens the key itself: the parent's key object belongs to a connection that
        // refuses work after fork.
        auto k = openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Handoff");
        if (!k || !k->readValue("FromParent")) return complain("parent's value", lastError());
        if (!k->setDword("FromChild", 2) || !toParent.send()) return false;
        toChild.wait();
        // Read through the key opened before the parent wrote this value, so an open key must not
        // hold on to an older view of the data.
        auto later = k->readValue("Later");
        return later ? true : complain("parent's later value", later.error());
    });
    toParent.closeWrite();  // a child that dies early ends the wait
    // This also succeeds when the child has died, so the child's value and its exit code below
    // tell the two cases apart.
    ASSERT_TRUE(toParent.wait());
    EXPECT_TRUE(key->readValue("FromChild"));
    EXPECT_TRUE(key->setDword("Later", 3));
    toChild.send();
    EXPECT_EQ(exitCode(child), 0);
}

TEST(RegistryProcesses, AKilledWriterCorruptsNothing) {
    TempMachine pc;
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\Kill"));
    Pipe running;
    const pid_t child = spawn([&] {
        auto k = createKey(HKEY_CURRENT_USER, "Software\\Kill");
        for (int item = 0;; ++item) {
            // The letter follows from the item number, so each surviving value can be checked from
            // its name alone: v27 must be 4,096 times "b".
            const std::string data(4096, char('a' + item % 26));
            if (!k || !k->setValue("v" + std::to_string(item), REG_BINARY, bytesOf(data))) return false;
            if (!k->createKey("K" + std::to_string(item))) return false;
            // By now items 0 to 20 are stored, 21 values, which is why more than 20 are expected
            // after the kill.
            if (item == 20) running.send();
        }
    });
    running.closeWrite();
    ASSERT_TRUE(running.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it be mid-write
    ::kill(child, SIGKILL);
    // Waiting makes sure the writer is gone before the file is opened, and the code proves that
    // the signal ended it, not a failed write.
    EXPECT_EQ(exitCode(child), 128 + SIGKILL);

    // Opens the file with SQLite directly, bypassing the store; integrity_check answers with the
    // single row "ok" when it finds nothing wrong.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(pc.machine().registryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);

    auto k = openKey(HKEY_CURRENT_USER, "Software\\Kill");
    ASSERT_TRUE(k);
    auto values = k->values();
    ASSERT_TRUE(values);
    EXPECT_GT(values->size(), 20u);
    for (const RegValue& v : *values) {
        const int item = std::stoi(v.name.substr(1));
        EXPECT_EQ(textOf(v.data), std::string(4096, char('a' + item % 26))) << v.name;
    }
    EXPECT_TRUE(k->setDword("AfterTheKill", 1));  // nothing left locked
}

TEST(RegistryProcesses, ThreadsOfOneProcessShareItsConnection) {
    TempMachine pc;
    constexpr int kThreads = 4;
    constexpr int kItems = 100;
    std::vector<std::thread> threads;
    for (int who = 0; who < kThreads; ++who)
        threads.emplace_back([who] {
            for (int item = 0; item < kItems; ++item) {
                auto k = createKey(HKEY_CURRENT_USER, "Software\\Threads");
                // A failed ASSERT leaves only this thread's function; the others run on, and the
                // total at the end comes up short.
                ASSERT_TRUE(k);
                const std::string name = std::to_string(who) + "-" + std::to_string(item);
                ASSERT_TRUE(k->setValue(name, REG_BINARY, bytesOf(pattern(who, item))));
                ASSERT_EQ(textOf(k->readValue(name)->data), pattern(who, item));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(openKey(HKEY_CURRENT_USER, "Software\\Threads")->queryInfo()->values, DWORD(kThreads * kItems));
}

}  // namespace
}  // namespace win
