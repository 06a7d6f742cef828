/*
 * Connects the ORVINQ name to the port driver's functions in orvinq.h. An accepted open creates an
 * OrvinqHandle, whose lifetime is the load: its constructor counts the load, its destructor the
 * unload, and its requests go to orvinqControl.
 */
#include <memory>

#include "outside/orvinq/orvinq.h"
#include "win/devices/devices.h"

namespace outside {

namespace {

// One loading handle: the device stays loaded until the handle closes.
class OrvinqHandle final : public win::DeviceHandler {
public:
    explicit OrvinqHandle(machine::Machine& m) : machine_(m) { orvinqLoad(machine_); }
    ~OrvinqHandle() override { orvinqUnload(machine_); }

    // The output buffer is unused and the byte count is 0 even for reads, because a read value
    // goes through the data address inside the request.
    win::Result<win::DWORD> control(win::DWORD code, const void* in, win::DWORD inSize, void*, win::DWORD) override {
        if (std::uint32_t error = orvinqControl(machine_.hardware(), code, in, inSize))
            return win::failure<win::DWORD>(error);
        return win::DWORD{0};
    }

private:
    // Held by reference, so the machine must outlive the handle: the destructor still counts the
    // unload on it.
    machine::Machine& machine_;
};

}  // namespace

bool registerOrvinqDevice() {
    return win::registerDevice(
        {"ORVINQ", orvinqPresent, [](const win::DeviceOpen& o) -> win::Result<std::unique_ptr<win::DeviceHandler>> {
             using Handler = std::unique_ptr<win::DeviceHandler>;
             // Looked up at each open, not at registration, so one registration serves whichever
             // machine is current.
             machine::Machine* m = machine::current();
             if (!m) return win::failure<Handler>(win::ERROR_FILE_NOT_FOUND);
             // Checked before the handle is made, so a refused open counts no load.
             if (std::uint32_t error = orvinqOpenError(o.access, o.share, o.disposition, o.flags))
                 return win::failure<Handler>(error);
             return Handler(std::make_unique<OrvinqHandle>(*m));
         }});
}

}  // namespace outside
