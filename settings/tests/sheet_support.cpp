/*
 * Runs the settings sheet modally in the test's own process, with scripted handlers standing in
 * for its user. The constructor lays out the source files and takes the catalog from the resource
 * handle of the options that the base class has already loaded. The handlers run inside doModal,
 * so browse has to be called before the click that opens a browser.
 */
#include "settings/tests/sheet_support.h"

#include "engine/catalog.h"
#include "settings/backup_sets_page.h"
#include "settings/resource_ids.h"
#include "settings/settings_sheet.h"
#include "win/base/clock.h"

SheetTest::SheetTest() {
    pc.pc().clock().setSystemTime(win::fileTimeFromUnix(1'772'438'400));  // 2026-03-02 08:00 UTC
    file("C:\\Data\\a.txt", "a");
    file("C:\\Data\\b.txt", "b");
    file("C:\\Data\\Mail\\m.txt", "m");
    ResetCatalog();
    SetCatalogSource(CatalogSourceOf(options()->ResourceHandle));
}

SheetTest::~SheetTest() { ResetCatalog(); }

int SheetTest::runSheet(const std::function<void(DialogView& sheet, DialogView& page)>& script) {
    SettingsTab sheet(LoadText(IDS_SETTINGS_CAPTION), {}, 0);
    ui.on(0, [&](DialogView& d) {
        // Another dialog that reaches this handler is ignored, so the script gets the sheet alone.
        if (d.dialog() != &sheet) return;
        DialogView page(sheet.BackupSetsPage());
        script(d, page);
    });
    return sheet.doModal();
}

int SheetTest::rowOf(const DialogView& d, int list, std::string_view text) {
    for (int r = 0; r < d.rowCount(list); ++r)
        if (d.cell(list, r, 0).find(text) != std::string::npos) return r;
    return -1;
}

void SheetTest::browse(std::vector<std::string> sources, std::string destination) {
    // The arguments are captured by copy because the handler runs after browse has returned.
    ui.on(IDD_BROWSE, [this, sources, destination](DialogView& b) {
        // The count runs on across calls: browsers 0 and 2 pick sources, 1 and 3 a destination.
        if (browsers++ % 2 == 0) {
            b.doubleClickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "(C:)"));
            b.doubleClickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "Data"));
            bool first = true;
            for (const std::string& s : sources) {
                b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, s), !first);
                first = false;
            }
        } else {
            b.doubleClickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "(E:)"));
            if (!destination.empty()) b.type(IDC_MASK, destination);
        }
        b.click(win::IDOK);
    });
}
