#pragma once
// What the core reads of a backup job: the item paths and byte counts and the
// statistics that the log and the free-space check show.
//
// The job record itself belongs to the engine's interface (CBackupJob, its
// BackupItem list and its BackupStats block), which the core must not depend
// on. The core's functions that take a job are templates over it that read
// it into this view where they are called, by the engine's field names
// (Items, SourcePath, BackupPath, Bytes, Stats.FilesToCopy, ...).
//
//   log.WriteRunHeader(&job);                 // the job is read into a JobView here
//   CheckFreeSpace(options, &log, &job, 1);

#include <vector>

struct JobItemView {
    const char* SourcePath;
    const char* BackupPath;
    double Bytes;
};

struct JobView {
    std::vector<JobItemView> Items;  // in job order
    // New or altered data found by the scan, and the pre-scan's totals of the sets.
    double FilesToCopy = 0, Folders = 0, BytesToCopy = 0;
    double PreScanFiles = 0, PreScanFolders = 0, PreScanBytes = 0;
};

// Reads a job record (any type with the engine's field names). The record's
// fields are copied one by one: it is packed, so no reference to one is taken.
template <typename Job>
JobView ViewOfJob(const Job* job) {
    JobView view;
    if (!job) return view;
    const auto items = job->Items;
    for (auto p = items.Begin; p && p != items.End; ++p) {
        const auto* item = *p;
        if (item) view.Items.push_back({item->SourcePath, item->BackupPath, double(item->Bytes)});
    }
    view.FilesToCopy = double(job->Stats.FilesToCopy);
    view.Folders = double(job->Stats.Folders);
    view.BytesToCopy = double(job->Stats.BytesToCopy);
    view.PreScanFiles = double(job->Stats.PreScanFiles);
    view.PreScanFolders = double(job->Stats.PreScanFolders);
    view.PreScanBytes = double(job->Stats.PreScanBytes);
    return view;
}
