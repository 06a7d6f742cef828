// Devices other modules serve: registered by name, present while the
// profile says so, each handle with its own request handler.
#include <gtest/gtest.h>

#include <cstring>

#include "testbed/testing/temp_machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"

namespace {

using namespace win;

// Echoes its input with the code added to each byte; counts its handles.
struct Echo final : DeviceHandler {
    explicit Echo(int* open) : open_(open) { ++*open_; }
    ~Echo() override { --*open_; }
    Result<DWORD> control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
        if (code == 0x1234) return failure<DWORD>(ERROR_INVALID_FUNCTION);
        if (outSize < inSize) return failure<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        for (DWORD i = 0; i < inSize; ++i)
            static_cast<std::uint8_t*>(out)[i] = std::uint8_t(static_cast<const std::uint8_t*>(in)[i] + code);
        return inSize;
    }
    int* open_;
};

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registerDevice({"EchoDev", [](const machine::Profile& p) { return p.components.portDriver; },
                                    [this](const DeviceOpen& o) -> Result<std::unique_ptr<DeviceHandler>> {
                                        seen = o;
                                        seenPath = std::string(o.path);
                                        if (o.disposition != OPEN_EXISTING)
                                            return failure<std::unique_ptr<DeviceHandler>>(ERROR_INVALID_PARAMETER);
                                        return std::unique_ptr<DeviceHandler>(std::make_unique<Echo>(&handles));
                                    }}));
    }
    void TearDown() override { unregisterDevice("EchoDev"); }

    void withPortDriver(bool on) {
        machine::Profile p = pc.machine().profile();
        p.components.portDriver = on;
        ASSERT_TRUE(pc.machine().saveProfile(p));
    }

    machine::testing::TempMachine pc{"xp"};
    DeviceOpen seen;
    std::string seenPath;
    int handles = 0;
};

TEST_F(Registration, ARegisteredDeviceOpensByNameInAnyCaseAndServesItsRequests) {
    withPortDriver(true);
    auto dev = openDevice("\\\\.\\ECHODEV", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0x4000000);
    ASSERT_TRUE(dev) << dev.error();
    EXPECT_EQ(seenPath, "\\\\.\\ECHODEV");
    EXPECT_EQ(seen.access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(seen.share, DWORD(FILE_SHARE_READ));
    EXPECT_EQ(seen.flags, 0x4000000u);
    EXPECT_EQ(handles, 1);

    std::uint8_t buffer[3] = {1, 2, 3};
    auto n = dev->ioControl(1, buffer, 3, buffer, 3);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[2], 4);

    auto bad = dev->ioControl(0x1234, buffer, 3, buffer, 3);
    EXPECT_EQ(bad.error(), DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(lastError(), DWORD(ERROR_INVALID_FUNCTION));

    ASSERT_TRUE(dev->close());
    EXPECT_EQ(handles, 0);
    EXPECT_EQ(dev->ioControl(1, buffer, 3, buffer, 3).error(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Registration, ADeviceTheProfileLacksOrNobodyRegisteredIsNotFound) {
    withPortDriver(false);
    EXPECT_EQ(openDevice("\\\\.\\EchoDev", GENERIC_READ, 0, OPEN_EXISTING).error(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(handles, 0);
    withPortDriver(true);
    EXPECT_EQ(openDevice("\\\\.\\NoSuchDev", GENERIC_READ, 0, OPEN_EXISTING).error(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(lastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registration, TheOpenHandlerDecidesWhatOpensAndANameRegistersOnce) {
    withPortDriver(true);
    EXPECT_EQ(openDevice("\\\\.\\EchoDev", 0, 0, CREATE_ALWAYS).error(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(registerDevice({"echodev", nullptr, nullptr}));
}

TEST_F(Registration, ARequestNeedsTheAccessItsCodeAsksFor) {
    withPortDriver(true);
    auto readOnly = openDevice("\\\\.\\EchoDev", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(readOnly);
    std::uint8_t b[1] = {0};
    // Bits 14-15 of a code: 1 read access, 2 write access.
    EXPECT_TRUE(readOnly->ioControl(0x9C406400, b, 1, b, 1));
    EXPECT_EQ(readOnly->ioControl(0x9C40A440, b, 1, b, 1).error(), DWORD(ERROR_ACCESS_DENIED));
}

}  // namespace
