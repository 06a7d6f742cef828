#pragma once
// Deleting the stored versions of one set from the backup drive, when the
// set is deleted or stops keeping versions: every version folder of the set
// with its contents, then each store folder (X:\@\) that held one and is
// left empty, then the catalog is read again. What cannot be deleted stays
// and is written to the backup log.
//
//   DeleteSetVersions(CVersionCatalog::Instance(), set->VersionNumber);

#include <cstdint>

class CVersionCatalog;
class CSetVersions;

void DeleteSetVersions(CVersionCatalog& catalog, std::uint32_t versionNumber);
// 1 when nothing failed.
int DeleteFolders(const CSetVersions& versions);
