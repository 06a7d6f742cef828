// Hardware events: a disk plugged in or pulled, the button pressed, the
// machine restarted. Each is one step under the state's lock.
#include "machine/hardware_impl.h"

namespace machine {

EventResult Hardware::attach(std::string_view disk) {
    const int i = impl_->slotOf(disk);
    if (i < 0) return EventResult::NoSuchDisk;
    hw::Locked lock(*impl_->s);
    hw::DiskSlot& d = impl_->slot(std::size_t(i));
    if (d.attached) return EventResult::AlreadyAttached;
    d.attached = 1;
    impl_->powerOn(std::size_t(i));
    impl_->log("event attach %s", impl_->disks[std::size_t(i)].name.c_str());
    hw::bumpGeneration(*impl_->s);
    return EventResult::Done;
}

EventResult Hardware::detach(std::string_view disk) {
    const int i = impl_->slotOf(disk);
    if (i < 0) return EventResult::NoSuchDisk;
    hw::Locked lock(*impl_->s);
    hw::DiskSlot& d = impl_->slot(std::size_t(i));
    if (!d.attached) return EventResult::NotAttached;
    d.attached = 0;
    d.button.latch = 0;
    impl_->resetTransfer(std::size_t(i));
    impl_->log("event detach %s", impl_->disks[std::size_t(i)].name.c_str());
    hw::bumpGeneration(*impl_->s);
    return EventResult::Done;
}

EventResult Hardware::press(std::string_view disk) {
    const int i = impl_->slotOf(disk);
    if (i < 0) return EventResult::NoSuchDisk;
    hw::Locked lock(*impl_->s);
    hw::DiskSlot& d = impl_->slot(std::size_t(i));
    if (!d.attached) return EventResult::NotAttached;
    const EventResult r = hw::pressButton(d.button, impl_->disks[std::size_t(i)].button);
    impl_->log("event press %s: %s", impl_->disks[std::size_t(i)].name.c_str(), describe(r));
    hw::bumpGeneration(*impl_->s);
    return r;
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
