/*
 * Shows help book pages in one text browser window that is made on first use and kept between
 * lookups. A lookup finds the book's front page, searches the folder around it for a page that
 * names the anchor, loads that page or the front page, and brings the window forward. The browser
 * and the page last looked up are shared through Viewer(). Control and meta key presses go to the
 * main menu before the browser sees them, except for copy and select all.
 */
#include "platform/loom/views/LMHelpViewer.h"

#include "platform/loom/runloop/LMHelpBooks.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The help window is one of the program's windows: the main menu's key
// equivalents (Quit, New, Open...) work while it is in front. The keys the
// page itself answers (copy, select all) stay with it.
class HelpBrowser final : public QTextBrowser {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool pageKey = event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll);
        if (!pageKey && (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && offerToMainMenu(event))
            return;
        QTextBrowser::keyPressEvent(event);
    }

private:
    // False means the key was not taken, whether for want of a menu, of a key-down event or of a
    // matching item, and the browser then handles it.
    bool offerToMainMenu(QKeyEvent* event)
    {
        LMMenu* menu = LMApplication::sharedApplication().mainMenu();
        LMRef<LMEvent> converted = menu ? LMEventFromQt(this, event) : LMRef<LMEvent>();
        if (!converted || converted->type() != LMKeyDown)
            return false;
        // Holds the menu through the call, as the action it runs might replace the main menu.
        LMRef<LMMenu> keep(menu);
        bool taken = false;
        LMApplicationInternal::runWithCurrentEvent(converted, [&] { taken = menu->performKeyEquivalent(converted.get()); });
        return taken;
    }
};

// The viewer's window: made on first use, kept (hidden when closed) for the
// rest of the run.
struct HelpViewer {
    std::unique_ptr<HelpBrowser> browser;
    std::filesystem::path page;
};

HelpViewer& Viewer()
{
    static HelpViewer viewer;
    return viewer;
}

// A plain text search, not an HTML parse: case and double quotes must match exactly. The closing
// quote is part of the search, so "intro" does not match name="intro2". A page that cannot be
// opened names nothing.
bool PageNamesAnchor(const std::filesystem::path& page, std::string_view anchor)
{
    std::ifstream in(page, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (const char* attribute : {"name=\"", "id=\""}) {
        const std::string wanted = std::string(attribute) + std::string(anchor) + "\"";
        if (body.find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path> LMHelpPageWithAnchor(const std::filesystem::path& bookFolder,
                                                         std::string_view anchor)
{
    namespace fs = std::filesystem;
    // An empty anchor would otherwise match any page containing name="".
    if (anchor.empty())
        return std::nullopt;
    std::error_code error;
    fs::recursive_directory_iterator walk(bookFolder, fs::directory_options::none, error);
    // Errors are reported through the code, not thrown: a folder that cannot be opened, or a step
    // that fails, ends the search with no page. Directory order is unspecified, so when several
    // pages name the anchor, which one is found is too.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        // Only the book's own pages: plain files named .html or .htm.
        if (entry.is_symlink(error) || !entry.is_regular_file(error))
            continue;
        const std::string extension = entry.path().extension().string();
        // The comparison is case-sensitive, so "Page.HTML" is passed over.
        if (extension != ".html" && extension != ".htm")
            continue;
        if (PageNamesAnchor(entry.path(), anchor))
            return entry.path();
    }
    return std::nullopt;
}

OSStatus AHLookupAnchor(std::string_view bookName, std::string_view anchor)
{
    if (bookName.empty())
        return paramErr;
    const std::optional<std::filesystem::path> front = LMHelpBookFrontPage(bookName);
    if (!front)
        return fnfErr;
    const std::optional<std::filesystem::path> found = LMHelpPageWithAnchor(front->parent_path(), anchor);
    const std::filesystem::path page = found ? *found : *front;
    HelpViewer& viewer = Viewer();
    if (!viewer.browser) {
        viewer.browser = std::make_unique<HelpBrowser>();
        // The window goes with the program's last turn of its loop, while
        // the windowing it needs is still there.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, viewer.browser.get(), [] { Viewer().browser.reset(); });
        viewer.browser->setOpenLinks(true);
        viewer.browser->resize(640, 520);
    }
    viewer.browser->setWindowTitle(QString::fromUtf8(bookName.data(), static_cast<int>(bookName.size())));
    // The page must be loaded before the scroll, which looks for the anchor in the current
    // document.
    viewer.browser->setSource(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    if (found)
        viewer.browser->scrollToAnchor(QString::fromUtf8(anchor.data(), static_cast<int>(anchor.size())));
    viewer.page = page;
    // The window may already be open behind others or hidden by an earlier close, so it is shown,
    // raised and activated each time.
    viewer.browser->show();
    viewer.browser->raise();
    viewer.browser->activateWindow();
    return noErr;
}

std::optional<std::filesystem::path> LMHelpViewerPage()
{
    const HelpViewer& viewer = Viewer();
    // Closing only hides the window and leaves the stored page set, so visibility decides whether
    // there is a page to report.
    if (!viewer.browser || !viewer.browser->isVisible())
        return std::nullopt;
    return viewer.page;
}
