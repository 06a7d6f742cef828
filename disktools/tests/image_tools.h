#pragma once
// The tools a person checks a disk image with: sfdisk, fsck.fat (on a
// partition copied out, as it takes no offset) and mtools.
//
//   ImageTools tools(dir);
//   if (!tools.available()) GTEST_SKIP() << tools.missing();
//   EXPECT_EQ(tools.fsck(image, start, sectors), "");

#include <cstdint>
#include <filesystem>
#include <string>

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

ToolRun runTool(const std::string& command);

class ImageTools {
public:
    explicit ImageTools(std::filesystem::path dir) : dir_(std::move(dir)) {}
    bool available() const;
    std::string missing() const { return "fdisk, dosfstools or mtools missing (scripts/install-deps)"; }

    ToolRun sfdisk(const std::filesystem::path& image, const std::string& options) const;
    // What fsck.fat -n says is wrong with the partition: "" when it is clean
    // (the template's "TMP" label is all fsck.fat 4.2 may remark on).
    std::string fsckProblems(const std::filesystem::path& image, std::uint32_t start, std::uint32_t sectors) const;
    // An mtools command (mdir, mcopy, mtype) on the partition at start.
    ToolRun mtools(const std::string& command, const std::filesystem::path& image, std::uint32_t start,
                   const std::string& arguments) const;

private:
    std::filesystem::path dir_;
};
