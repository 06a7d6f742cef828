#pragma once
// A job record with the engine's field names, for the core's functions that
// read a job (the engine's own record is not the core's to include).
//
//   TestJob job;
//   job.add("C:\\Data\\*.*", "E:\\Backup\\", 600.0 * 1024 * 1024);
//   log.WriteRunHeader(&job);

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TestItem {
    const char* SourcePath;
    const char* BackupPath;
    double Bytes;
};

struct TestStats {
    std::int32_t FilesToCopy = 0;
    std::uint32_t Folders = 0;
    double BytesToCopy = 0;
    std::int32_t PreScanFiles = 0;
    std::uint16_t PreScanFolders = 0;
    double PreScanBytes = 0;
};

struct TestJob {
    struct Vector {
        TestItem** Begin;
        TestItem** End;
        TestItem** Limit;
    };
    Vector Items{};
    TestStats Stats;

    void add(std::string source, std::string backup, double bytes = 0) {
        paths_.push_back(std::make_unique<std::string>(std::move(source)));
        const char* s = paths_.back()->c_str();
        paths_.push_back(std::make_unique<std::string>(std::move(backup)));
        items_.push_back(std::make_unique<TestItem>(TestItem{s, paths_.back()->c_str(), bytes}));
        pointers_.push_back(items_.back().get());
        Items = {pointers_.data(), pointers_.data() + pointers_.size(), pointers_.data() + pointers_.size()};
    }

private:
    std::vector<std::unique_ptr<std::string>> paths_;
    std::vector<std::unique_ptr<TestItem>> items_;
    std::vector<TestItem*> pointers_;
};
