// Scanning a tree through the file layer, side by side with find(1).
//
// Builds a tree of files on a fresh machine's C: volume, then times, in one
// run and on the same warm tree: a plain `find` of its host folder, and a
// recursive findFirst/findNext walk through the layer that reads every field
// of every entry, as the backup's scan does. Prints each time (the best of
// --runs) and the walk's ratio to find. Exits 1 when the two disagree on the
// number of entries.
//
//   quillet-scan-bench [--files 100000] [--per-folder 100] [--runs 3] [--keep]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "testbed/setup.h"
#include "win/files/files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    long files = 100'000;
    long perFolder = 100;
    int runs = 3;
    bool keep = false;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: quillet-scan-bench [--files N] [--per-folder N] [--runs N] [--keep]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&]() -> long {
            if (i + 1 >= argc) usage();
            return std::atol(argv[++i]);
        };
        if (a == "--files") o.files = number();
        else if (a == "--per-folder") o.perFolder = number();
        else if (a == "--runs") o.runs = int(number());
        else if (a == "--keep") o.keep = true;
        else usage();
    }
    if (o.files < 1 || o.perFolder < 1 || o.runs < 1) usage();
    return o;
}

// Folders three deep, `perFolder` files in each leaf. Returns the entries
// below `root` (files and folders).
long buildTree(const fs::path& root, const Options& o) {
    const long folders = (o.files + o.perFolder - 1) / o.perFolder;
    const long fan = std::max(1L, long(std::ceil(std::cbrt(double(folders)))));
    long made = 0;
    long entries = 0;
    static const char kContent[] = "a few bytes of a document\r\n";
    for (long leaf = 0; leaf < folders; ++leaf) {
        char rel[128];
        std::snprintf(rel, sizeof rel, "Folder %02ld/Sub %02ld/Leaf %02ld", leaf / (fan * fan), (leaf / fan) % fan,
                      leaf % fan);
        const fs::path dir = root / rel;
        fs::create_directories(dir);
        for (long i = 0; i < o.perFolder && made < o.files; ++i, ++made) {
            char name[48];
            std::snprintf(name, sizeof name, "Document %04ld.txt", i);
            const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, kContent, std::size_t(i % sizeof kContent)) < 0) {
                std::perror(name);
                std::exit(1);
            }
            ::close(fd);
        }
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++entries;
    return entries;
}

// A plain find lists names only; with `stat` it prints what the walk reads
// (size, three times, mode), so it stats every entry as the walk must.
double findMs(const fs::path& dir, bool stat = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string path = dir.string();
    std::string printf = "-printf", format = "%s %T@ %A@ %C@ %m %p\n";
    char* plain[] = {const_cast<char*>("find"), path.data(), nullptr};
    char* stating[] = {const_cast<char*>("find"), path.data(), printf.data(), format.data(), nullptr};
    char** args = stat ? stating : plain;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, args, environ) != 0) {
        std::perror("find");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "find failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Walked {
    long entries = 0;
    std::uint64_t checksum = 0;  // keeps every field read
};

void walk(const std::string& folder, Walked& w) {
    auto find = win::findFirst(folder + "\\*.*");
    if (!find) {
        std::fprintf(stderr, "%s: error %u\n", folder.c_str(), find.error());
        std::exit(1);
    }
    std::vector<std::string> subfolders;
    do {
        const win::FindData& d = find->data();
        if (d.name == "." || d.name == "..") continue;
        ++w.entries;
        w.checksum += d.size + d.attributes + win::toU64(d.lastWriteTime) + win::toU64(d.creationTime) +
                      win::toU64(d.lastAccessTime) + d.name.size();
        if (d.attributes & win::FILE_ATTRIBUTE_DIRECTORY) subfolders.push_back(folder + "\\" + d.name);
    } while (find->next());
    find->close();
    for (const std::string& sub : subfolders) walk(sub, w);
}

double walkMs(const std::string& folder, Walked& w) {
    w = {};
    const auto start = Clock::now();
    walk(folder, w);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The walk in a child process whose file layer runs on `threads` scan threads.
double walkMsWithThreads(const std::string& folder, int threads, long expected) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("QUILLET_SCAN_THREADS", std::to_string(threads).c_str(), 1);
        Walked w;
        double best = 1e300;
        for (int i = 0; i < 2; ++i) best = std::min(best, walkMs(folder, w));
        if (w.entries != expected) best = -1;
        (void)!::write(fds[1], &best, sizeof best);
        ::_exit(0);
    }
    ::close(fds[1]);
    double ms = -1;
    if (::read(fds[0], &ms, sizeof ms) != sizeof ms) ms = -1;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::string base = (fs::temp_directory_path() / "quillet-scan-bench-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string error;
    auto machine = machine::createMachine(fs::path(base) / "pc", "xp", &error);
    if (!machine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    machine::setCurrent(machine);
    const fs::path hostTree = machine::hostPathOf(*machine, "C:\\Bench");
    const std::string tree = "C:\\Bench";

    std::printf("building %ld files, %ld a folder, under %s ...\n", o.files, o.perFolder, hostTree.c_str());
    const long entries = buildTree(hostTree, o);

    Walked w;
    walkMs(tree, w);  // warm the caches for both
    findMs(hostTree);
    if (w.entries != entries) {
        std::fprintf(stderr, "the walk saw %ld entries, the host has %ld\n", w.entries, entries);
        return 1;
    }
    double find = 1e300, findStat = 1e300, layer = 1e300;
    for (int i = 0; i < o.runs; ++i) {
        find = std::min(find, findMs(hostTree));
        findStat = std::min(findStat, findMs(hostTree, true));
        layer = std::min(layer, walkMs(tree, w));
    }
    const double serial = walkMsWithThreads(tree, 0, entries);

    std::printf("%ld entries (%ld files), best of %d runs\n", entries, o.files, o.runs);
    std::printf("  find                      %9.1f ms\n", find);
    std::printf("  find -printf (stats)      %9.1f ms   %.2f x find\n", findStat, findStat / find);
    std::printf("  layer walk                %9.1f ms   %.2f x find   %.2f x find -printf\n", layer, layer / find,
                layer / findStat);
    if (serial > 0)
        std::printf("  layer walk, no helpers    %9.1f ms   %.2f x find   %.2f x find -printf\n", serial, serial / find,
                    serial / findStat);

    machine::setCurrent(nullptr);
    machine.reset();
    if (!o.keep) fs::remove_all(base);
    else std::printf("kept %s\n", base.c_str());
    return serial < 0 ? 1 : 0;
}
