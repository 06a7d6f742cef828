// Disks and buses in the profile: the templates' hardware, and every field
// checked with an error that names it.
#include <gtest/gtest.h>

#include <fstream>

#include "machine/profile.h"
#include "testbed/setup.h"

namespace machine {
namespace {

using nlohmann::json;

// Feeds JSON profiles to parseProfile and checks either the resulting Profile or the exact text of
// the ProfileError. templateProfile loads the "profile" member of a template, parsed turns it into
// a Profile, and toJson leads back, so several tests go round that loop to show that nothing is
// lost. The refusal tests start from a valid template and spoil it in one place, so the message
// can be tied to that change. Much of what is checked is links: a disk names its bus, a partition
// its volume, an ASPI target its disk.
json templateProfile(const std::string& name) {
    std::ifstream in(templateDir() / (name + ".json"));
    return json::parse(in)["profile"];
}

// On an error the message is recorded as a test failure first; std::get then throws, as the
// variant holds no Profile, and that ends the calling test.
Profile parsed(const json& j) {
    auto p = parseProfile(j);
    if (auto* e = std::get_if<ProfileError>(&p)) ADD_FAILURE() << e->message;
    return std::get<Profile>(p);
}

TEST(DiskProfile, EveryTemplateHasItsSystemDiskBehindC) {
    for (const std::string& name : templateNames()) {
        SCOPED_TRACE(name);
        const Profile p = parsed(templateProfile(name));
        const Disk* system = p.disk("system");
        ASSERT_NE(system, nullptr);
        const Bus* bus = p.bus(system->bus);
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->type, BusType::Ide);
        EXPECT_EQ(bus->base, 0x1F0u);
        // The control port is not next to the base: here it lies 0x206 above it, 0x1F0 + 0x206 =
        // 0x3F6.
        EXPECT_EQ(bus->controlPort(), 0x3F6u);
        EXPECT_EQ(system->place, 0);
        // C is looked for in the last partition, not the first, because another may come before
        // it: m1 has its recovery volume D at index 0.
        EXPECT_EQ(system->partitions.back().volume, 'C');
        EXPECT_EQ(parsed(toJson(p)).disks.size(), p.disks.size());  // what is written reads back
        // Two written forms are compared, not the template's own text, since the parser takes more
        // than one spelling of a number, plain or "0x...".
        EXPECT_EQ(toJson(parsed(toJson(p))), toJson(p));
    }
}

TEST(DiskProfile, TheReferenceMachinesHardware) {
    const Profile xp = parsed(templateProfile("xp"));
    const Disk* backup = xp.disk("backup");
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(xp.bus(backup->bus)->type, BusType::Usb);
    EXPECT_EQ(backup->model.substr(0, 2), "ST");  // USBSTOR#DISK&VEN_ST...
    EXPECT_EQ(backup->button, ButtonKind::Yes);
    EXPECT_EQ(backup->partitions.at(0).volume, 'E');
    const Volume* e = xp.volume('E');
    EXPECT_EQ(e->label, "QUILLET");
    EXPECT_EQ(formatSerial(e->serial), "5E6F-7081");
    // 80 GiB: 80 * 1,073,741,824 bytes. The capacity is optional, hence the dereference.
    EXPECT_EQ(*e->capacity, 85899345920u);

    const Profile m1 = parsed(templateProfile("m1"));
    EXPECT_EQ(m1.disk("system")->partitions.at(0).volume, 'D');
    EXPECT_EQ(m1.volume('D')->label, "HP_RECOVERY");
    const Profile m2 = parsed(templateProfile("m2"));
    EXPECT_EQ(m2.bus(m2.disk("backup")->bus)->type, BusType::Ieee1394);
    const Profile m3 = parsed(templateProfile("m3"));
    EXPECT_EQ(m3.bus(m3.disk("card")->bus)->base, 0x180u);
    EXPECT_EQ(m3.bus(m3.disk("mplcard")->bus)->controlPort(), 0xDFFEu);
    const Profile m4 = parsed(templateProfile("m4"));
    EXPECT_EQ(m4.bus(m4.disk("second")->bus)->driver, "UlSata");
    EXPECT_EQ(m4.bus(m4.disk("third")->bus)->driver, "ultra");
}

TEST(DiskProfile, Windows9xMachinesListAspiAdaptersBiosDrivesAndConfigurationNodes) {
    const Profile m5 = parsed(templateProfile("m5"));
    ASSERT_EQ(m5.aspi.size(), 3u);
    EXPECT_EQ(m5.aspi[0].targets.at(0).disk, "system");
    EXPECT_EQ(m5.aspi[0].targets.at(1).type, 5);
    EXPECT_EQ(m5.aspi[2].targets.at(0).disk, "backup");
    // Hard disks are numbered from 0x80 up, so 0x7F lies below the range and gives null, as does a
    // number with no disk behind it. Comparing pointers checks that the result is the profile's
    // own element, not an equal copy.
    EXPECT_EQ(m5.biosDisk(0x80), m5.disk("system"));
    EXPECT_EQ(m5.biosDisk(0x81), m5.disk("data"));
    EXPECT_EQ(m5.biosDisk(0x82), nullptr) << "a USB drive has no BIOS number";
    EXPECT_EQ(m5.biosDisk(0x7F), nullptr);
    EXPECT_EQ(m5.disk("backup")->hardwareKeys.size(), 2u);
    EXPECT_EQ(toJson(parsed(toJson(m5))), toJson(m5));
    const Profile m6 = parsed(templateProfile("m6"));
    EXPECT_NE(m6.disk("backup")->hardwareKeys.at(0).find("USBSTOR"), std::string::npos);
    EXPECT_EQ(m6.windows.minor, 90u);
    const Profile m7 = parsed(templateProfile("m7"));
    EXPECT_EQ(m7.bus(m7.disk("card")->bus)->type, BusType::Pcmcia);
    EXPECT_EQ(m7.biosDisk(0x81), nullptr) << "a PC card has no BIOS number";

    // Type 0 is SCSI's direct-access device and must go with a disk: target 1 set to 0 fails for
    // naming none, target 0 set to 5 fails for naming one. Disk names match without regard to
    // case, so "SYSTEM" is found to repeat system. The limits are tried one past the edge, 8
    // against 7 and 260 characters against 259.
    struct Case {
        const char* pointer;  // where in the m5 profile
        json value;
        const char* error;
    } cases[] = {
        {"/aspi/1/targets/0/disk", "floppy", "aspi[1].targets[0].disk: no disk floppy"},
        {"/aspi/1/targets/0/disk", "SYSTEM", "aspi[1].targets[0].disk: system: listed twice"},
        {"/aspi/0/targets/1/target", 0, "aspi[0].targets[1].target: taken by another device"},
        {"/aspi/0/targets/1/target", 8, "aspi[0].targets[1].target: at most 7"},
        {"/aspi/0/targets/1/type", 0, "aspi[0].targets[1].type: a direct-access device is one of the disks"},
        {"/aspi/0/targets/0/type", 5, "aspi[0].targets[0].type: a disk is a direct-access device"},
        {"/aspi/2", 7, "aspi[2]: expected an object"},
        {"/disks/2/hardwareKeys/0", "", "disks[2].hardwareKeys[0]: must not be empty"},
        {"/disks/2/hardwareKeys/1", std::string(260, 'K'), "disks[2].hardwareKeys[1]: at most 259 characters"},
        {"/disks/2/hardwareKeys", "SCSI\\X", "disks[2].hardwareKeys: expected a list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        // Loaded afresh for each case, so an earlier change cannot cause a later case's error.
        json j = templateProfile("m5");
        j[json::json_pointer(c.pointer)] = c.value;
        auto p = parseProfile(j);
        // An ASSERT, since the next line needs the error to be there; the first case wrongly
        // accepted ends the test and the later ones do not run.
        ASSERT_TRUE(std::holds_alternative<ProfileError>(p));
        EXPECT_EQ(std::get<ProfileError>(p).message, c.error);
    }
}

TEST(DiskProfile, APartitionFollowsItsVolumeAcrossALetterChangeAndLosesItWithTheVolume) {
    Profile p = parsed(templateProfile("xp"));
    for (Volume& v : p.volumes)
        if (v.letter == 'E') v.letter = 'F';  // as a letter change writes it
    // The loop changed only the volume, not the partition that refers to it; writing and reading
    // back is what brings the partition to F.
    Profile moved = parsed(toJson(p));
    EXPECT_EQ(moved.disk("backup")->partitions.at(0).volume, 'F');
    std::erase_if(moved.volumes, [](const Volume& v) { return v.letter == 'F'; });
    // A volume removed from the Profile leaves its partition empty after the round trip. That
    // differs from JSON whose partition names a letter with no volume, which is refused.
    const Profile gone = parsed(toJson(moved));
    EXPECT_EQ(gone.disk("backup")->partitions.at(0).volume, 0);  // the partition stays, holding no volume
    EXPECT_EQ(gone.disk("backup")->partitions.at(0).type, 0x0C);
}

TEST(DiskProfile, KnobsReadBackAsWritten) {
    json j = templateProfile("xp");
    j["disks"][1]["knobs"] = {{"rootDelay", 2250}, {"volumeInfoFailures", 3}, {"busyReads", 4}};
    const Profile p = parsed(j);
    const DiskKnobs& k = p.disk("backup")->knobs;
    EXPECT_EQ(k.rootDelay, 2250u);
    EXPECT_EQ(k.volumeInfoFailures, 3u);
    EXPECT_EQ(k.busyReads, 4u);
    // A knob left out of the JSON keeps its default. Comparing with a fresh DiskKnobs keeps this
    // true if the default changes.
    EXPECT_EQ(k.resetBusyReads, DiskKnobs{}.resetBusyReads);
    EXPECT_EQ(parsed(toJson(p)).disk("backup")->knobs.rootDelay, 2250u);
    EXPECT_EQ(parsed(toJson(p)).disk("backup")->knobs.volumeInfoFailures, 3u);
}

// Some rules depend on the bus: the system disk on ide may be drive 0 or 1, while the backup disk
// on usb may not give a drive at all, so even 0 is refused. Several values sit just past their
// limit, such as a model of 41 characters against 40 and a delay of 3600001 against 3600000.
TEST(DiskProfile, BadHardwareIsRefusedNamingTheField) {
    // An ide bus occupies ports in two places, which is why two bases collide with primary: 0x1F4
    // falls among the eight ports from 0x1F0, and a block at 0x3F0 reaches the control port 0x3F6.
    struct Case {
        const char* pointer;  // where in the xp profile
        json value;
        const char* error;
    } cases[] = {
        {"/buses/0/type", "sata", "buses[0].type: one of ide, pcmcia, scsi, usb, 1394"},
        {"/buses/1/base", "0x1F4", "buses[1].base: its ports overlap those of primary"},
        {"/buses/1/base", "0x3F0", "buses[1].base: its ports overlap those of primary"},
        {"/buses/1/base", "1F0", "buses[1].base: expected a number or \"0x...\""},
        {"/buses/2/name", "primary", "buses[2].name: primary: used twice"},
        {"/buses/2/base", "0x300", "buses[2].base: only ide and pcmcia buses have ports"},
        {"/disks/0/bus", "tertiary", "disks[0].bus: no bus tertiary"},
        {"/disks/0/drive", 2, "disks[0].drive: at most 1"},
        {"/disks/1/drive", 0, "disks[1].drive: each disk on this bus has its own bridge"},
        {"/disks/1/name", "sys/tem", "disks[1].name: letters, digits, - and _ only"},
        {"/disks/1/name", "SYSTEM", "disks[1].name: SYSTEM: used twice"},
        {"/disks/1/model", std::string(41, 'M'), "disks[1].model: at most 40 characters"},
        {"/disks/1/button", "maybe", "disks[1].button: one of none, yes, no-logic"},
        {"/disks/1/knobs/lenient", 1, "disks[1].knobs.lenient: expected true or false"},
        {"/disks/1/knobs/rootDelay", 3600001, "disks[1].knobs.rootDelay: at most 3600000"},
        {"/disks/1/knobs/rootDelay", -5, "disks[1].knobs.rootDelay: expected a whole number of 0 or more"},
        {"/disks/1/knobs/volumeInfoFailures", "some",
         "disks[1].knobs.volumeInfoFailures: expected a number or \"0x...\""},
        {"/disks/1/knobs/mountDelay", 5, "disks[1].knobs.mountDelay: no such knob"},
        {"/disks/1/partitions/0/volume", "Q", "disks[1].partitions[0].volume: no volume Q in the profile"},
        {"/disks/1/partitions/0/volume", "C", "disks[1].partitions[0].volume: C: held by another partition"},
        {"/disks/1/partitions/0/start", 0, "disks[1].partitions[0].start: sector 0 holds the master boot record"},
        {"/disks/1/partitions/0/length", 390721968, "disks[1].partitions[0].length: runs past the end of the disk"},
        {"/disks/1/partitions/0/length", 1000, "disks[1].partitions[0].length: smaller than the capacity of volume E"},
        {"/disks/1/sectors", 10, "disks[1].sectors: at least 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        json j = templateProfile("xp");
        // The non-const operator[] adds a member the template lacks, so a case can set a knob that
        // was not there, even the unknown mountDelay.
        j[json::json_pointer(c.pointer)] = c.value;
        auto p = parseProfile(j);
        ASSERT_TRUE(std::holds_alternative<ProfileError>(p));
        EXPECT_EQ(std::get<ProfileError>(p).message, c.error);
    }

    json five = templateProfile("xp");
    auto& parts = five["disks"][1]["partitions"];
    // The copies also overlap and claim the same volume, so the expected message shows that the
    // count is checked before either of those.
    for (int i = 0; i < 4; ++i) parts.push_back(parts[0]);
    EXPECT_EQ(std::get<ProfileError>(parseProfile(five)).message,
              "disks[1].partitions: at most 4 (the master boot record's entries)");
    json overlap = templateProfile("xp");
    // Volume F has to exist, or the new partition would be refused for its letter. It states no
    // capacity, so a length of 10 sectors is not too small for it.
    overlap["volumes"].push_back({{"letter", "F"}, {"path", "volumes/F"}});
    // Sectors 100 to 109 lie inside the disk's first partition, so the later entry is the one
    // blamed.
    overlap["disks"][1]["partitions"].push_back({{"start", 100}, {"length", 10}, {"volume", "F"}});
    EXPECT_EQ(std::get<ProfileError>(parseProfile(overlap)).message,
              "disks[1].partitions[1].start: overlaps an earlier partition");
}

}  // namespace
}  // namespace machine
