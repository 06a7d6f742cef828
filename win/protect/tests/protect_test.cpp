#include "win/protect/protect.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"

namespace win {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "drive password: Tr0ub4dor&3";

bool contains(const Bytes& blob, std::string_view text) {
    return std::search(blob.begin(), blob.end(), text.begin(), text.end()) != blob.end();
}

TEST(Protect, BytesRoundTripAndTheBlobShowsNothingOfThem) {
    machine::testing::TempMachine pc;
    auto blob = protectData(asBytes(kSecret));
    ASSERT_TRUE(blob) << errorName(blob.error());
    EXPECT_FALSE(contains(*blob, kSecret));
    EXPECT_FALSE(contains(*blob, "Tr0ub4dor"));
    auto again = protectData(asBytes(kSecret));
    ASSERT_TRUE(again);
    EXPECT_NE(*blob, *again) << "each blob has its own nonce";

    auto plain = unprotectData(*blob);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), kSecret);

    auto empty = protectData({});
    ASSERT_TRUE(empty);
    auto emptyBack = unprotectData(*empty);
    ASSERT_TRUE(emptyBack);
    EXPECT_TRUE(emptyBack->empty());
}

TEST(Protect, EntropyIsBoundIntoTheBlob) {
    machine::testing::TempMachine pc;
    auto blob = protectData(asBytes(kSecret), asBytes("Device\\1"));
    ASSERT_TRUE(blob);
    EXPECT_TRUE(unprotectData(*blob, asBytes("Device\\1")));
    EXPECT_EQ(unprotectData(*blob, asBytes("Device\\2")).error(), ERROR_INVALID_DATA);
    EXPECT_EQ(unprotectData(*blob).error(), ERROR_INVALID_DATA);
}

TEST(Protect, AlteredOrCutBlobsFailCleanly) {
    machine::testing::TempMachine pc;
    auto blob = protectData(asBytes(kSecret));
    ASSERT_TRUE(blob);
    for (std::size_t at : {std::size_t(0), std::size_t(3), std::size_t(10), std::size_t(40), blob->size() - 1}) {
        Bytes altered = *blob;
        altered[at] ^= 0x01;
        EXPECT_EQ(unprotectData(altered).error(), ERROR_INVALID_DATA) << "byte " << at;
    }
    for (std::size_t size : {std::size_t(0), std::size_t(4), std::size_t(43), blob->size() - 1})
        EXPECT_EQ(unprotectData(std::span(blob->data(), size)).error(), ERROR_INVALID_DATA) << "size " << size;
}

TEST(Protect, ABlobFromAnotherMachineDoesNotOpen) {
    Bytes blob;
    {
        machine::testing::TempMachine first;
        blob = protectData(asBytes(kSecret)).value();
    }
    machine::testing::TempMachine second;
    EXPECT_EQ(unprotectData(blob).error(), ERROR_INVALID_DATA);
}

TEST(Protect, TheKeyIsAFileOnlyItsOwnerReadsAndOneOthersCouldReadIsRefused) {
    machine::testing::TempMachine pc;
    ASSERT_TRUE(protectData(asBytes(kSecret)));
    const fs::path dir = pc.machine().stateDir() / "protect";
    const fs::path key = dir / (pc.machine().profile().user.sid + ".key");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::permissions(key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(protectData(asBytes(kSecret)).error(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace win
