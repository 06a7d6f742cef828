// A disk handle's requests: SCSI pass-through to the disk's own target, its
// SCSI address and its geometry.
#include <cstring>
#include <vector>

#include "win/devices/devices.h"
#include "win/devices/devices_impl.h"

namespace win::devices_detail {

namespace {

// Serves requests on an open handle to one disk of the machine. openDisk() notes the disk's
// power-cycle count, and read, write and control compare it with the hardware first, so a handle
// stops working once its disk has been detached. Sector and partition table requests go through
// transfer(), which builds a one-sector command for send(); pass-through requests check the
// caller's block and hand its own command to send(). Address and geometry are answered from the
// handler's PresentDisk copy.
constexpr std::size_t kSenseBytes = 18;

// [offset, offset + length) inside a block of `size` bytes, after its header.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t header, std::uint64_t size) {
    // The length is compared with what is left after the offset, so a huge offset plus length
    // cannot wrap round. With a 56-byte header and a 592-byte block, offset 80 and length 512 fit
    // exactly (512 <= 512), while offset 81 fails (512 > 511).
    return offset >= header && offset <= size && length <= size - offset;
}

class DiskHandler final : public DeviceHandler {
public:
    DiskHandler(machine::Machine& m, PresentDisk disk, std::uint32_t powerCycles)
        : machine_(m), disk_(std::move(disk)), powerCycles_(powerCycles) {}

    Result<DWORD> control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
        if (!present()) return failure<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
        switch (code) {
            case IOCTL_SCSI_PASS_THROUGH: return buffered(in, inSize, out, outSize);
            case IOCTL_SCSI_PASS_THROUGH_DIRECT: return direct(in, inSize, out, outSize);
            case IOCTL_SCSI_GET_ADDRESS: return address(out, outSize);
            case IOCTL_DISK_GET_DRIVE_GEOMETRY: return geometry(out, outSize);
            case IOCTL_DISK_GET_DRIVE_LAYOUT: return getLayout(out, outSize);
            case IOCTL_DISK_SET_DRIVE_LAYOUT: return setLayout(in, inSize);
            default: return failure<DWORD>(ERROR_INVALID_FUNCTION);
        }
    }

    Result<DWORD> read(std::uint64_t offset, void* buffer, DWORD bytes) override {
        if (!present()) return failure<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
        if (!buffer || offset % 512 || bytes % 512) return failure<DWORD>(ERROR_INVALID_PARAMETER);
        auto* p = static_cast<std::uint8_t*>(buffer);
        // Offset 1024 with 1024 bytes reads sectors 2 and 3. When a sector fails, the ones before
        // it are already in the caller's buffer, though the call reports an error and no byte
        // count.
        for (DWORD done = 0; done < bytes; done += 512)
            if (!transfer(offset / 512 + done / 512, p + done, true)) return failure<DWORD>(ERROR_CRC);
        return bytes;
    }

    Result<DWORD> write(std::uint64_t offset, const void* buffer, DWORD bytes) override {
        if (!present()) return failure<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
        if (!buffer || offset % 512 || bytes % 512) return failure<DWORD>(ERROR_INVALID_PARAMETER);
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        for (DWORD done = 0; done < bytes; done += 512) {
            // transfer() takes a writable sector because it also serves reads, so the caller's
            // const data goes through a copy. Sectors written before a failing one stay written.
            std::uint8_t sector[512];
            std::memcpy(sector, p + done, 512);
            if (!transfer(offset / 512 + done / 512, sector, false)) return failure<DWORD>(ERROR_WRITE_FAULT);
        }
        return bytes;
    }

private:
    // The disk this handle opened, still there since: a detach (even with
    // an attach after it) ends the handle's life.
    bool present() {
        // The count tells a disk that stayed from one that was pulled and put back: opened at
        // count 3 and found at 4, the handle is dead although the disk is attached again.
        auto state = machine_.hardware().disk(disk_.name);
        return state && state->attached && state->powerCycles == powerCycles_;
    }

    // One command to the handle's own disk, whatever the request's address says.
    Result<machine::ScsiOutcome> send(const std::uint8_t* cdb, std::size_t cdbLength, bool dataIn,
                                      std::span<std::uint8_t> data) {
        auto outcome = machine_.hardware().scsi(disk_.name, std::span(cdb, cdbLength), dataIn, data);
        // Failure here means the command did not get to the disk. A command the disk answered with
        // an error status still counts as a success, so callers must look at the outcome's status
        // themselves.
        if (!outcome.reached)
            return failure<machine::ScsiOutcome>(present() ? ERROR_IO_DEVICE : ERROR_DEVICE_NOT_CONNECTED);
        return outcome;
    }

    Result<DWORD> buffered(const void* in, DWORD inSize, void* out, DWORD outSize) {
        // The output must be at least as large as the input because the whole input block is
        // copied back before the results are put into it.
        if (!in || !out || inSize < sizeof(SCSI_PASS_THROUGH) || outSize < inSize)
            return failure<DWORD>(ERROR_INVALID_PARAMETER);
        // A local copy needs no alignment of the caller's block, and it stays intact when in and
        // out are the same buffer and the results overwrite it.
        SCSI_PASS_THROUGH h;
        std::memcpy(&h, in, sizeof h);
        // Above SCSI_IOCTL_DATA_IN lies the unspecified direction, which is refused: the code
        // below must know whether to copy data back.
        if (h.Length != sizeof h || h.CdbLength == 0 || h.CdbLength > sizeof h.Cdb || h.DataIn > SCSI_IOCTL_DATA_IN)
            return failure<DWORD>(ERROR_INVALID_PARAMETER);
        if (h.DataTransferLength && !within(h.DataBufferOffset, h.DataTransferLength, sizeof h, inSize))
            return failure<DWORD>(ERROR_INVALID_PARAMETER);
        if (h.SenseInfoLength && !within(h.SenseInfoOffset, h.SenseInfoLength, sizeof h, inSize))
            return failure<DWORD>(ERROR_INVALID_PARAMETER);

        // The whole data area goes to the device, also for data-in: a bridge
        // reads its command header from it.
        const auto* block = static_cast<const std::uint8_t*>(in);
        // With a transfer length of 0 both ends are the start of the block, so the vector is empty
        // and the unchecked data offset is not used.
        std::vector<std::uint8_t> data(block + (h.DataTransferLength ? h.DataBufferOffset : 0),
                                       block + (h.DataTransferLength ? h.DataBufferOffset + h.DataTransferLength : 0));
        auto outcome = send(h.Cdb, h.CdbLength, h.DataIn == SCSI_IOCTL_DATA_IN, data);
        if (!outcome) return failure<DWORD>(outcome.error());

        auto* result = static_cast<std::uint8_t*>(out);
        // The block goes first, then status, data and sense are laid over it; the other order
        // would wipe them out. memmove allows for buffers that overlap.
        if (result != block) std::memmove(result, block, inSize);
        result[offsetof(SCSI_PASS_THROUGH, ScsiStatus)] = outcome->status;
        if (h.DataIn == SCSI_IOCTL_DATA_IN && !data.empty())
            std::memcpy(result + h.DataBufferOffset, data.data(), data.size());
        // Sense is copied only for a check condition, and no more than 18 bytes: a request for 32
        // gets 18 and the other 14 keep what the input held, a request for 8 gets 8.
        if (outcome->status == machine::kScsiCheckCondition && h.SenseInfoLength)
            std::memcpy(result + h.SenseInfoOffset, outcome->sense.data(),
                        std::min<std::size_t>(h.SenseInfoLength, kSenseBytes));
        return DWORD(inSize);
    }

    Result<DWORD> direct(const void* in, DWORD inSize, void* out, DWORD outSize) {
        if (!in || !out || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT) || outSize < sizeof(SCSI_PASS_THROUGH_DIRECT))
            return failure<DWORD>(ERROR_INVALID_PARAMETER);
        SCSI_PASS_THROUGH_DIRECT d;
        std::memcpy(&d, in, sizeof d);
        if (d.Length != sizeof d || d.CdbLength == 0 || d.CdbLength > sizeof d.Cdb || d.DataIn > SCSI_IOCTL_DATA_IN)
            return failure<DWORD>(ERROR_INVALID_PARAMETER);
        if (d.DataTransferLength && !d.DataBuffer) return failure<DWORD>(ERROR_INVALID_PARAMETER);
        // The sense offset counts from the start of the block, and the same offset is used in the
        // output, so the area has to fit in the smaller of the two buffers.
        if (d.SenseInfoLength && !within(d.SenseInfoOffset, d.SenseInfoLength, sizeof d, std::min(inSize, outSize)))
            return failure<DWORD>(ERROR_INVALID_PARAMETER);

        // Through a copy, so a request that fails leaves the caller's data as it was.
        auto* caller = static_cast<std::uint8_t*>(d.DataBuffer);
        std::vector<std::uint8_t> data(caller, caller + d.DataTransferLength);
        auto outcome = send(d.Cdb, d.CdbLength, d.DataIn == SCSI_IOCTL_DATA_IN, data);
        if (!outcome) return failure<DWORD>(outcome.error());
        if (d.DataIn == SCSI_IOCTL_DATA_IN && !data.empty()) std::memcpy(caller, data.data(), data.size());

        auto* result = static_cast<std::uint8_t*>(out);
        if (result != in) std::memmove(result, in, sizeof d);
        result[offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus)] = outcome->status;
        if (outcome->status == machine::kScsiCheckCondition && d.SenseInfoLength)
            std::memcpy(result + d.SenseInfoOffset, outcome->sense.data(),
                        std::min<std::size_t>(d.SenseInfoLength, kSenseBytes));
        return DWORD(sizeof d);
    }

    // One sector by READ(10) or WRITE(10) to the disk itself.
    bool transfer(std::uint64_t lba, std::uint8_t* sector, bool in) {
        if (lba >= disk_.sectors) return false;
        // The sector number is stored high byte first, so 0x00012345 becomes 00 01 23 45. The 1
        // near the end is the transfer length in sectors, matching the 512-byte span.
        const std::uint8_t cdb[10] = {std::uint8_t(in ? 0x28 : 0x2A),
                                      0,
                                      std::uint8_t(lba >> 24),
                                      std::uint8_t(lba >> 16),
                                      std::uint8_t(lba >> 8),
                                      std::uint8_t(lba),
                                      0,
                                      0,
                                      1,
                                      0};
        auto outcome = send(cdb, sizeof cdb, in, std::span(sector, 512));
        return outcome && outcome->status == 0;
    }

    SectorIo sectorIo() {
        SectorIo io;
        // The callbacks hold this, so the SectorIo must not outlive the handler; both layout
        // requests use it as a local.
        io.read = [this](std::uint64_t lba, std::uint8_t* s) { return transfer(lba, s, true); };
        io.write = [this](std::uint64_t lba, const std::uint8_t* s) {
            std::uint8_t copy[512];
            std::memcpy(copy, s, 512);
            return transfer(lba, copy, false);
        };
        io.sectors = disk_.sectors;
        return io;
    }

    Result<DWORD> getLayout(void* out, DWORD outSize) {
        SectorIo io = sectorIo();
        std::uint32_t signature = 0;
        // The list is empty when sector 0 cannot be read or lacks its 55 AA mark. A valid record
        // with a blank table still gives four entries.
        const std::vector<LayoutEntry> entries = readLayout(io, &signature);
        if (entries.empty()) {
            // A disk without a table shows one empty group, as a new disk does.
            return encodeLayout(std::vector<LayoutEntry>(4), signature, out, outSize);
        }
        return encodeLayout(entries, signature, out, outSize);
    }

    Result<DWORD> setLayout(const void* in, DWORD inSize) {
        SectorIo io = sectorIo();
        // On an error the volumes are not remounted, and the caller gets the error of
        // writeLayout(). Once the table is written the request succeeds whatever remountDisk()
        // returns.
        if (Status s = writeLayout(io, in, inSize); !s) return failure<DWORD>(s.error());
        // The partition manager tells the mount manager at once.
        (void)remountDisk(machine_, disk_.name);
        return DWORD(0);
    }

    Result<DWORD> address(void* out, DWORD outSize) const {
        if (!out || outSize < sizeof(SCSI_ADDRESS)) return failure<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        const SCSI_ADDRESS a{sizeof(SCSI_ADDRESS), disk_.port, 0, disk_.target, 0};
        std::memcpy(out, &a, sizeof a);
        return DWORD(sizeof a);
    }

    Result<DWORD> geometry(void* out, DWORD outSize) const {
        if (!out || outSize < sizeof(DISK_GEOMETRY)) return failure<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        DISK_GEOMETRY g{};
        // Whole cylinders of 255 * 63 = 16065 sectors, rounded down: 1000000 sectors give 62
        // cylinders, which cover 996030 of them.
        g.Cylinders = std::int64_t(disk_.sectors / (255 * 63));
        g.MediaType = disk_.removable ? RemovableMedia : FixedMedia;
        g.TracksPerCylinder = 255;
        g.SectorsPerTrack = 63;
        g.BytesPerSector = 512;
        std::memcpy(out, &g, sizeof g);
        return DWORD(sizeof g);
    }

    machine::Machine& machine_;
    PresentDisk disk_;
    std::uint32_t powerCycles_;
};

}  // namespace

Result<std::unique_ptr<DeviceHandler>> openDisk(machine::Machine& m, const PresentDisk& disk) {
    auto state = m.hardware().disk(disk.name);
    if (!state || !state->attached) return failure<std::unique_ptr<DeviceHandler>>(ERROR_FILE_NOT_FOUND);
    // The count stored is the one just read with the attached state, and present() measures the
    // handle against it from here on.
    return std::unique_ptr<DeviceHandler>(std::make_unique<DiskHandler>(m, disk, state->powerCycles));
}

}  // namespace win::devices_detail
