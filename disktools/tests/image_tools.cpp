/*
 * Runs disk tools through the shell and hands back their output and exit code. The ImageTools
 * methods build a command line with the paths quoted and pass it to runTool, which does the
 * running for all of them. The check with fsck.fat takes more steps: it copies the partition to a
 * file of its own, checks that, and weighs the output line by line. An empty result from it means
 * that nothing was found wrong.
 */
#include "disktools/tests/image_tools.h"

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <sstream>

// The command goes to the shell as it is, so callers quote what needs it. If no pipe can be
// opened, the result keeps its exit code of -1 and has no output.
ToolRun runTool(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), n);
    // The output is read to its end before this waits for the command, so a long output cannot
    // block it. A command ended by a signal has no exit code and gives -1.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

namespace {

// Keeps a path with spaces in one piece. The path itself must not contain a single quote.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

bool ImageTools::available() const {
    // The && chain gives 0 only when all three programs are found.
    return runTool("command -v sfdisk && command -v fsck.fat && command -v mcopy").exitCode == 0;
}

ToolRun ImageTools::sfdisk(const std::filesystem::path& image, const std::string& options) const {
    return runTool("sfdisk " + options + " " + quoted(image));
}

std::string ImageTools::fsckProblems(const std::filesystem::path& image, std::uint32_t start,
                                     std::uint32_t sectors) const {
    // The name is fixed, so two checks must not run at once in the same directory.
    const auto part = dir_ / "partition.img";
    const ToolRun copy =
        runTool("dd if=" + quoted(image) + " of=" + quoted(part) + " bs=512 skip=" + std::to_string(start) +
                " count=" + std::to_string(sectors) + " conv=sparse status=none");
    if (copy.exitCode != 0) return "dd: " + copy.output;
    // With -n the tool only reports and changes nothing.
    const ToolRun check = runTool("fsck.fat -n " + quoted(part));
    std::filesystem::remove(part);
    if (check.exitCode == 0) return "";

    // fsck.fat 4.2 remarks on a boot-sector label that is not blank-padded
    // ("TMP" and a zero), and so exits 1; nothing else is accepted.
    if (check.exitCode != 1) return "exit " + std::to_string(check.exitCode) + ":\n" + check.output;
    static const char* const accepted[] = {
        "Label 'TMP' stored in boot sector is not valid.",
        "  Auto-removing label from boot sector.",
        "",
        "Leaving filesystem unchanged.",
    };
    std::istringstream lines(check.output);
    std::string line;
    bool labelRemark = false, problems = false;
    while (std::getline(lines, line)) {
        // These two lines vary with the tool's version and the file's path, so they are recognised
        // by how they begin.
        if (line.rfind("fsck.fat ", 0) == 0 || line.rfind(part.string() + ":", 0) == 0) continue;
        bool known = false;
        for (const char* text : accepted) known = known || line == text;
        labelRemark = labelRemark || line == accepted[0];
        problems = problems || !known;
    }
    // The remark itself must have appeared: exit code 1 without it still counts as a problem, even
    // if the lines are otherwise known.
    if (labelRemark && !problems) return "";
    return "exit " + std::to_string(check.exitCode) + ":\n" + check.output;
}

ToolRun ImageTools::mtools(const std::string& command, const std::filesystem::path& image, std::uint32_t start,
                           const std::string& arguments) const {
    // mtools takes the partition's place as a byte offset after @@. It needs 64 bits, since sector
    // 8388608 already lies at 4 GB.
    return runTool("MTOOLS_SKIP_CHECK=1 " + command + " -i " + quoted(image) + "@@" +
                   std::to_string(std::uint64_t(start) * 512) + " " + arguments);
}
