// QUILLET_UI chooses the front end once; the toolkit is loaded only for the
// screen, and a screen that cannot be had says so once and stays headless.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support.h"

namespace win::screen::testing {
namespace {

// What the gallery reports of its front end, with its standard error.
std::string frontEndOf(const std::string& environment, const std::string& option = "--print-front-end") {
    const std::string command = environment + " " QUILLET_UI_GALLERY " " + option + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        (void)::pclose(p);
    }
    return out;
}

TEST(FrontEndChoiceTest, QuilletUiChoosesAndTheToolkitLoadsOnlyForTheScreen) {
    struct Case {
        const char* environment;
        const char* output;
    };
    const Case cases[] = {
        {"env QUILLET_UI=auto", "screen\n"},
        {"env QUILLET_UI=screen", "screen\n"},
        {"env QUILLET_UI=headless", "headless, toolkit not loaded\n"},
        {"env -u DISPLAY QUILLET_UI=auto", "headless, toolkit not loaded\n"},
        {"env -u DISPLAY QUILLET_UI=screen",
         "[ui] QUILLET_UI=screen: no display (DISPLAY is not set); the dialogs stay headless\n"
         "headless, toolkit not loaded\n"},
        {"env DISPLAY=:999 QUILLET_UI=screen",
         "[ui] QUILLET_UI=screen: no display answers (DISPLAY=:999); the dialogs stay headless\n"
         "headless\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(frontEndOf(c.environment), c.output) << c.environment;
}

// On screen a dialog waits for a person unless a delay for answering is
// set; the transcript is written as the headless front end writes it, and a
// folder for screenshots gets a picture of every dialog shown.
TEST(FrontEndChoiceTest, OnScreenTheUnattendedPolicyAnswersOnlyWhenAskedToAndTheTranscriptIsWritten) {
    const std::string folder = ::testing::TempDir() + "quillet-answer";
    (void)std::system(("rm -rf " + folder + " && mkdir -p " + folder).c_str());
    const std::string out =
        frontEndOf("env QUILLET_UI=screen QUILLET_UI_ANSWER_MS=300 QUILLET_UI_TRANSCRIPT=" + folder +
                       "/transcript QUILLET_UI_SCREENSHOTS=" + folder + " timeout 120",
                   "--once");
    (void)out;
    std::string transcript;
    if (FILE* f = std::fopen((folder + "/transcript").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, f)) transcript += buffer;
        std::fclose(f);
    }
    EXPECT_NE(transcript.find("[ui] dialog 900 \"Control Gallery\" (modal)"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("-> IDOK (unattended)"), std::string::npos) << transcript;
    std::string shot;
    for (const auto& e : std::filesystem::directory_iterator(folder + "/dialogs"))
        if (e.path().filename().string().ends_with("-001-900-Control-Gallery.png")) shot = e.path().string();
    FILE* png = shot.empty() ? nullptr : std::fopen(shot.c_str(), "rb");
    ASSERT_NE(png, nullptr) << "no screenshot of the dialog";
    unsigned char magic[4] = {};
    EXPECT_EQ(std::fread(magic, 1, 4, png), 4u);
    std::fclose(png);
    EXPECT_EQ(magic[1], 'P');
    (void)std::system(("rm -rf " + folder).c_str());
}

}  // namespace
}  // namespace win::screen::testing
