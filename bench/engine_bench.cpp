// The engine's scan and copy against cp -a and rsync -a on the same tree.
//
//   quillet-engine-bench [--files N] [--per-folder N] [--size BYTES] [--runs N]
//
// Builds a tree of N files on C: of a fresh machine, then times, best of the
// runs, on a warm cache:
//   first full copy   CREATE_BACKUP_DIRECTORY + WRITE_BACKUP into an empty E:   vs  cp -a
//   nothing new       CREATE_BACKUP_DIRECTORY over the finished copy            vs  rsync -a (when installed)
// E: is the template's FAT32-like backup drive; it and the tools' targets are
// folders of the same host file system. No callbacks are bound (the bench
// exports none).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>

#include "engine/src/engine_run.h"
#include "engine/src/scan.h"
#include "engine/src/transfer.h"
#include "engine/src/transfer_list.h"
#include "machine/testing/temp_machine.h"
#include "win/files/files.h"

namespace fs = std::filesystem;

namespace {

double millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename F>
double best(int runs, F&& run) {
    double out = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run(i);
        out = std::min(out, millis(std::chrono::steady_clock::now() - t0));
    }
    return out;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The engine against cp -a and rsync -a"};
    int files = 20'000, perFolder = 100, runs = 3;
    std::size_t size = 4096;
    app.add_option("--files", files);
    app.add_option("--per-folder", perFolder);
    app.add_option("--size", size);
    app.add_option("--runs", runs);
    CLI11_PARSE(app, argc, argv);

    machine::testing::TempMachine pc;
    const fs::path source = pc.host("C:\\") / "Data";
    const std::string block(size, 'q');
    for (int i = 0; i < files; ++i) {
        const fs::path folder = source / ("F" + std::to_string(i / perFolder));
        if (i % perFolder == 0) fs::create_directories(folder);
        std::ofstream(folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary) << block;
    }
    const fs::path scratch = pc.folder() / "tools";
    fs::create_directories(scratch);

    savelane::RunEnv env;
    env.programFolder = "C:\\";
    CBackupJob job{};
    BackupItem item{};
    char sourcePath[264] = "C:\\Data\\*.*";
    char backupPath[300] = "E:\\Bk\\";
    item.SourcePath = sourcePath;
    item.BackupPath = backupPath;
    item.Flags = ITEM_PLAIN;
    item.Index = 1;
    AppendJobItem(&job, &item);
    job.ItemCount = 1;
    const auto scan = [&] {
        savelane::CEngineRun run(nullptr, nullptr, &job, env);
        return savelane::BuildTransferList(run, 1, 0);
    };
    const auto write = [&] {
        savelane::CEngineRun run(nullptr, nullptr, &job, env);
        return savelane::WriteBackupBody(run);
    };

    const double engineCopy = best(runs, [&](int) {
        fs::remove_all(pc.host("E:\\Bk"));
        if (scan() || write()) std::fprintf(stderr, "engine run failed\n");
    });
    const double cpCopy = best(runs, [&](int) {
        fs::remove_all(scratch / "cp");
        shell("cp -a '" + source.string() + "' '" + (scratch / "cp").string() + "'");
    });
    const double engineNothing = best(runs, [&](int) {
        if (scan()) std::fprintf(stderr, "engine scan failed\n");
    });
    const int listed = job.Stats.FilesToCopy;
    savelane::releaseHeldList();
    const bool haveRsync = shell("command -v rsync >/dev/null 2>&1") == 0;
    double rsyncNothing = 0;
    if (haveRsync) {
        const std::string rsync = "rsync -a '" + source.string() + "/' '" + (scratch / "rs").string() + "/'";
        shell(rsync);
        rsyncNothing = best(runs, [&](int) { shell(rsync); });
    }
    FreeJobVectors(&job);

    std::printf("%d files of %zu bytes, %d a folder, best of %d\n", files, size, perFolder, runs);
    std::printf("%-34s %10s %10s\n", "", "ms", "ratio");
    std::printf("%-34s %10.1f\n", "cp -a", cpCopy);
    std::printf("%-34s %10.1f %10.2f\n", "engine first full copy", engineCopy, engineCopy / cpCopy);
    if (haveRsync) {
        std::printf("%-34s %10.1f\n", "rsync -a, nothing new", rsyncNothing);
        std::printf("%-34s %10.1f %10.2f\n", "engine scan, nothing new", engineNothing, engineNothing / rsyncNothing);
    } else {
        std::printf("%-34s %10.1f %10s\n", "engine scan, nothing new", engineNothing, "(no rsync)");
    }
    return listed == 0 ? 0 : 1;
}
