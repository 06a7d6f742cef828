#pragma once
// Test access to where the I/O context gets its paths: a scripted port path,
// transport or BIOS access in place of the real ones, for the scope of one
// object.
//
//   CDeviceIoTesting::Scope scope({.openPort = &scriptedPort});
//   EXPECT_EQ(CHECK_PASSWORD(&options), 3);

#include "devices/src/device_io.h"

struct CDeviceIoTesting {
    struct Paths {
        CDeviceIo::OpenPortFn* openPort = nullptr;  // null: keep the real one
        CDeviceIo::MakeTransportFn* makeTransport = nullptr;
        CDeviceIo::MakeInt13Fn* makeInt13 = nullptr;
    };

    class Scope {
    public:
        explicit Scope(const Paths& p) : saved_(CDeviceIo::factories()) {
            auto& f = CDeviceIo::factories();
            if (p.openPort) f.openPort = p.openPort;
            if (p.makeTransport) f.makeTransport = p.makeTransport;
            if (p.makeInt13) f.makeInt13 = p.makeInt13;
        }
        ~Scope() { CDeviceIo::factories() = saved_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CDeviceIo::Factories saved_;
    };
};
