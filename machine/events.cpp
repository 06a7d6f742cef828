// Hardware events: a disk plugged in or pulled, the button pressed, the
// machine restarted. Each is one step under the state's lock.
#include "machine/hardware_impl.h"

namespace machine {

namespace {

// Runs an event on the named disk's slot with the state locked.
template <typename Event>
EventResult onDisk(Hardware::Impl& hw, std::string_view name, Event event) {
    const int i = hw.slotOf(name);
    if (i < 0) return EventResult::NoSuchDisk;
    hw::Locked lock(*hw.s);
    const EventResult r = event(std::size_t(i), hw.slot(std::size_t(i)));
    if (r == EventResult::Done || r == EventResult::PressIgnored) hw::bumpGeneration(*hw.s);  // what changed
    return r;
}

}  // namespace

EventResult Hardware::attach(std::string_view disk) {
    return onDisk(*impl_, disk, [&](std::size_t i, hw::DiskSlot& d) {
        if (d.attached) return EventResult::AlreadyAttached;
        d.attached = 1;
        impl_->powerOn(i);
        impl_->log("event attach %s", impl_->disks[i].name.c_str());
        return EventResult::Done;
    });
}

EventResult Hardware::detach(std::string_view disk) {
    return onDisk(*impl_, disk, [&](std::size_t i, hw::DiskSlot& d) {
        if (!d.attached) return EventResult::NotAttached;
        d.attached = 0;
        d.button.latch = 0;
        impl_->resetTransfer(i);
        impl_->log("event detach %s", impl_->disks[i].name.c_str());
        return EventResult::Done;
    });
}

EventResult Hardware::press(std::string_view disk) {
    return onDisk(*impl_, disk, [&](std::size_t i, hw::DiskSlot& d) {
        if (!d.attached) return EventResult::NotAttached;
        const EventResult r = hw::pressButton(d.button, impl_->disks[i].button);
        impl_->log("event press %s: %s", impl_->disks[i].name.c_str(), describe(r));
        return r;
    });
}

void Hardware::reboot() {
    hw::Locked lock(*impl_->s);
    for (std::size_t i = 0; i < impl_->disks.size(); ++i)
        if (impl_->slot(i).attached) impl_->powerOn(i);
    for (std::uint32_t c = 0; c < impl_->s->channelCount; ++c) hw::resetChannel(impl_->s->channels[c]);
    ++impl_->s->boots;
    impl_->log("event reboot");
    hw::bumpGeneration(*impl_->s);
}

}  // namespace machine
