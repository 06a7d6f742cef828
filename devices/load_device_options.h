#pragma once
// A device record's saved values, read back from its key under the product
// registry root's \Device: detection's, and compiled into the launcher too.
//
//   LoadDeviceOptions(options, record);   // InstalledDevice, SelectedDevice, the Opt... flags, the password values

class CYRTOptions;
struct DeviceRecord;

// Enumerates \Device from index 0; the first subkey whose name occurs in the
// record's DeviceString (case ignored, as registry names) is the one: its
// values are read from the key the record is stored under, missing ones leave
// the fields as they were. A record whose InstalledDevice is set becomes the
// installed record. 1 when a key was read.
int LoadDeviceOptions(CYRTOptions* options, DeviceRecord* record);
