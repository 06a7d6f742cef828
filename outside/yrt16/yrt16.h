#pragma once
// What "YRT16.DLL" exports: the 16-bit library of INT 13h extension
// routines the suite calls from 32-bit code through the flat thunk
// (win/thunk16) on Windows 9x. It sits in the program folder of machines
// whose profile has the component.
//
//   ExtGetDriveGeometry(WORD drive, SEGPTR buffer)                    6 bytes
//   ExtReadSector(DWORD drive, DWORD lba, DWORD count, SEGPTR buffer) 16 bytes
//   ExtWriteSector(the same)
//
// Each is a win::Proc16: the arguments as pushed, the first first; a result
// whose low word is nonzero means success. Drives are the machine's BIOS
// drive numbers (0x80 upward, machine::Profile::biosDisk). A transfer is at
// most 127 sectors and lies inside one 16-bit block, as the BIOS service
// addresses one segment; it fails on a drive that is not there, past the end
// of the disk and while the disk is locked. The geometry is the service's
// 26-byte result: size, flags, cylinders, heads, sectors per track (32-bit
// each from byte 4), total sectors (64-bit at 16), bytes per sector (at 24).

#include <cstdint>

inline constexpr std::uint32_t kInt13MaxSectors = 127;
inline constexpr std::uint32_t kInt13GeometrySize = 26;
