#pragma once
// The formatter (resource string 10005), outside the suite: one active FAT32
// primary partition over the whole backup drive, the system disk's boot code
// copied to it and, on Windows 9x, the DOS system files transferred. The
// settings program starts it; with \Formatter Unattended 2 (custom setup) it
// asks once before it erases anything. 0 when the drive is ready, else 1.
//
//   int main() { return FormatraMain(win::commandLine().c_str()); }

int FormatraMain(const char* commandLine);
