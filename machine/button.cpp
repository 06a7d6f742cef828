// The push button: a press sets a latch that INQUIRY reports; 0x81 takes the
// press and ignores further ones until 0x82 re-arms the button.
#include "machine/hardware_impl.h"

namespace machine::hw {

void powerOnButton(Button& b) {
    b.latch = 0;
    b.armed = 1;
}

EventResult pressButton(Button& b, ButtonKind kind) {
    if (kind != ButtonKind::Yes) return EventResult::NoButton;
    if (!b.armed) {
        ++b.ignoredPresses;
        return EventResult::PressIgnored;
    }
    ++b.presses;
    b.latch = 1;
    return EventResult::Done;
}

std::uint8_t buttonByte(Button& b, ButtonKind kind, bool clearsLatch) {
    switch (kind) {
        case ButtonKind::NoLogic: return 255;
        case ButtonKind::None: return 0;
        case ButtonKind::Yes: break;
    }
    const std::uint8_t latch = b.latch;
    if (clearsLatch) b.latch = 0;
    return latch;
}

void takePress(Button& b) {
    b.latch = 0;
    b.armed = 0;
    ++b.taken;
}

void rearm(Button& b) {
    b.latch = 0;
    b.armed = 1;
    ++b.rearmed;
}

ButtonView viewOf(const Button& b) {
    ButtonView v;
    v.latch = b.latch;
    v.armed = b.armed;
    v.presses = b.presses;
    v.ignoredPresses = b.ignoredPresses;
    v.taken = b.taken;
    v.rearmed = b.rearmed;
    return v;
}

}  // namespace machine::hw
