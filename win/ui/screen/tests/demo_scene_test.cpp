// make demo on a display: the real launcher and backup program in real
// windows, on the real clock as a person watches them, with a picture of
// every dialog shown. No person looks: the test checks that each window the
// run must show appeared with its title and that its picture is not blank.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace win::screen::testing {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// How many colours the picture holds, up to `enough`; 0 when it cannot be read.
std::size_t coloursIn(const fs::path& png, std::size_t enough) {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!image) {
        if (error) g_error_free(error);
        return 0;
    }
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::set<std::uint32_t> colours;
    for (int y = 0; y < gdk_pixbuf_get_height(image) && colours.size() < enough; ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(image) && colours.size() < enough; ++x) {
            const guchar* p = pixels + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * channels;
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    g_object_unref(image);
    return colours.size();
}

// The pictures go where `make screenshots` asks, else beside this test in the build.
fs::path pictureFolder() {
    const char* folder = std::getenv("QUILLET_UI_SCREENSHOTS");
    return folder && *folder ? fs::path(folder) : fs::path(QUILLET_DEMO_SCENE_DIR);
}

TEST(DemoScene, TheRunShowsTheSplashSummaryProgressAndResultsWindowsWithTheirTitlesAndPictures) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under run_gui.sh";
    const fs::path folder = pictureFolder();
    const fs::path work = folder / "demo";
    std::error_code ec;
    fs::remove_all(folder / "dialogs", ec);
    fs::create_directories(folder, ec);
    const std::string command = "env -u HEADLESS QUILLET_UI_SCREENSHOTS='" + folder.string() +
                                "' " QUILLET_DEMO_SCRIPT " --build " QUILLET_DEMO_BUILD " --dir '" + work.string() +
                                "' >'" + (folder / "demo.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = readAll(folder / "demo.txt");
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("The launcher starts as at logon (on screen)"), std::string::npos) << output;

    const std::string transcript = readAll(work / "transcript.txt");
    struct Window {
        const char* what;
        int id;
        const char* title;
    };
    const Window windows[] = {
        {"splash", 1510, "Quillet Maxiro"},
        {"summary", 1513, "Quillet Maxiro Backup"},
        {"progress", 1502, "Quillet Maxiro Backup"},
        {"results", 1504, "Quillet Maxiro Backup"},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.what);
        const std::string shown = "[ui] dialog " + std::to_string(w.id) + " \"" + w.title + "\"";
        EXPECT_NE(transcript.find(shown), std::string::npos) << transcript;
        // <pid>-<n>-<id>-<title, its spaces as dashes>.png
        std::string name = std::string("-") + std::to_string(w.id) + "-" + w.title + ".png";
        std::replace(name.begin(), name.end(), ' ', '-');
        fs::path picture;
        for (const auto& e : fs::directory_iterator(folder / "dialogs", ec))
            if (e.path().filename().string().ends_with(name)) picture = e.path();
        ASSERT_FALSE(picture.empty()) << "no picture *" << name << " in " << (folder / "dialogs");
        // A frame, a face and text: many colours; a blank or black capture has one.
        EXPECT_GE(coloursIn(picture, 16), 16u) << picture;
    }
}

}  // namespace
}  // namespace win::screen::testing
