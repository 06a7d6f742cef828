#pragma once
// The boot-time second-chance copier: run once from the driver's entry, at
// every boot. It stages the files the last backup could not read while
// Windows held them open.

void CopySecondChanceFiles();
