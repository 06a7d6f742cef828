#pragma once
// A job as the backup program builds it: zeroed items with their own path
// blocks, exclusion patterns, the statistics block.
//
//   TestJob j;
//   j.item("C:\\Data\\*.*", "E:\\Bk\\");
//   scan(options, &log, &j.job, 1, 0);

#include <memory>
#include <string>
#include <vector>

#include "engine/savelane.h"

namespace savelane::testing {

class TestJob {
public:
    TestJob() = default;
    ~TestJob() { FreeJobVectors(&job); }
    TestJob(const TestJob&) = delete;
    TestJob& operator=(const TestJob&) = delete;

    BackupItem& item(const std::string& source, const std::string& backup, std::uint32_t flags = ITEM_PLAIN,
                     std::uint32_t versionSet = 0) {
        auto& it = items_.emplace_back(std::make_unique<BackupItem>());
        *it = BackupItem{};
        char* s = blocks_.emplace_back(std::make_unique<char[]>(264)).get();
        char* b = blocks_.emplace_back(std::make_unique<char[]>(300)).get();
        source.copy(s, 263);
        backup.copy(b, 299);
        it->SourcePath = s;
        it->BackupPath = b;
        it->Flags = flags;
        it->SetNumber = 1;
        it->VersionSet = versionSet;
        it->Index = std::uint32_t(items_.size());
        AppendJobItem(&job, it.get());
        job.ItemCount = std::int16_t(items_.size());
        return *it;
    }
    void exclude(const std::string& pattern) {
        char* p = blocks_.emplace_back(std::make_unique<char[]>(pattern.size() + 1)).get();
        pattern.copy(p, pattern.size());
        AppendJobPattern(&job, p);
    }

    CBackupJob job{};

private:
    std::vector<std::unique_ptr<BackupItem>> items_;
    std::vector<std::unique_ptr<char[]>> blocks_;
};

}  // namespace savelane::testing
