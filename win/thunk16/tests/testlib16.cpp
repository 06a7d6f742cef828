// A 16-bit library in small: Sum16(WORD a, DWORD b) gives a + b; it takes
// exactly its 6 bytes of arguments.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t Sum16(const std::uint8_t* args, std::uint16_t size) {
    if (size != 6) return 0;
    const std::uint32_t a = args[0] | args[1] << 8;
    const std::uint32_t b = args[2] | args[3] << 8 | args[4] << 16 | std::uint32_t(args[5]) << 24;
    return a + b;
}
