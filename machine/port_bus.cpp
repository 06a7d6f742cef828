// The port bus: I/O ports decoded to the ATA channels of the profile's ide
// and pcmcia buses. Each access is one step under the state's lock.
#include "machine/hardware_impl.h"

namespace machine {

namespace {

std::uint16_t portIn(Hardware::Impl& hw, std::uint32_t port, bool word) {
    hw::Locked lock(*hw.s);
    hw::Channel* c = hw::channelAt(hw, port);
    const std::uint16_t v = c ? hw::channelRead(hw, *c, port, word) : (word ? 0xFFFF : 0xFF);
    if (hw.logging()) hw.log(word ? "in16 0x%X -> 0x%04X" : "in8 0x%X -> 0x%02X", port, unsigned(v));
    return v;
}

void portOut(Hardware::Impl& hw, std::uint32_t port, std::uint16_t value, bool word) {
    hw::Locked lock(*hw.s);
    hw::Channel* c = hw::channelAt(hw, port);
    const bool secret = c && hw::channelWrite(hw, *c, port, value, word);
    if (!hw.logging()) return;
    if (secret) hw.log(word ? "out16 0x%X <- ****" : "out8 0x%X <- **", port);
    else hw.log(word ? "out16 0x%X <- 0x%04X" : "out8 0x%X <- 0x%02X", port, unsigned(value));
}

}  // namespace

std::uint8_t Hardware::inByte(std::uint32_t port) { return std::uint8_t(portIn(*impl_, port, false)); }
std::uint16_t Hardware::inWord(std::uint32_t port) { return portIn(*impl_, port, true); }
void Hardware::outByte(std::uint32_t port, std::uint8_t value) { portOut(*impl_, port, value, false); }
void Hardware::outWord(std::uint32_t port, std::uint16_t value) { portOut(*impl_, port, value, true); }

}  // namespace machine
