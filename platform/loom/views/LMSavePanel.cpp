/*
 * Runs Qt's file dialog as a child widget inside a framework panel, modally or as a sheet. When
 * the dialog is accepted, its paths go to the virtual acceptPaths, which stores the result or
 * refuses it; a refusal shows the dialog again. Otherwise finish ends the modal run or the sheet
 * with a code, which reaches the caller as runModal's result or through the completion. The open
 * panel shares this path and replaces only the check of the paths and the choice of file mode.
 */
#include "platform/loom/views/LMSavePanel.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QFileDialog>
#include <QPointer>

#include <algorithm>

struct LMSavePanel::Private {
    // Becomes null by itself when Qt deletes the dialog along with its parent widget; the
    // destructor relies on this.
    QPointer<QFileDialog> dialog;
    bool opening = false;
};

namespace {

QString qText(std::string_view text)
{
    // A string_view need not end in a null, so the length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // Compares backwards from the ends, ignoring case, so "photo.PNG" ends with ".png". The size
    // test comes first because std::equal would otherwise run past the start of a shorter text.
    return text.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), text.rbegin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

LMRef<LMSavePanel> LMSavePanel::savePanel()
{
    return LMMake<LMSavePanel>();
}

LMSavePanel::LMSavePanel() : LMSavePanel(false) {}

LMSavePanel::LMSavePanel(bool opening) : d(std::make_unique<Private>())
{
    d->opening = opening;
    mPanel = LMMake<LMPanel>(LMMakeRect(0, 0, 640, 420), LMTitledWindowMask | LMResizableWindowMask);
    QWidget* content = LMWidgetOfView(mPanel->contentView());
    d->dialog = new QFileDialog(content);
    // As a plain widget the dialog stays embedded in its parent instead of opening a window of its
    // own.
    d->dialog->setWindowFlags(Qt::Widget);
    // A native dialog could not be embedded in the panel.
    d->dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    d->dialog->setAcceptMode(opening ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    d->dialog->setFileMode(opening ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    d->dialog->show();
    QObject::connect(d->dialog.data(), &QFileDialog::accepted, [this] {
        // The callback captures a bare pointer, and ending the run may release the panel's last
        // other reference; this one holds it until the callback is done.
        LMRef<LMSavePanel> keep(this);
        std::vector<std::string> paths;
        for (const QString& file : d->dialog->selectedFiles())
            paths.push_back(file.toStdString());
        // Accepting has already hidden the dialog, so after a refusal it must be shown again for
        // the user to choose anew.
        if (acceptPaths(paths))
            finish(LMOKButton);
        else
            d->dialog->show();
    });
    QObject::connect(d->dialog.data(), &QFileDialog::rejected, [this] {
        LMRef<LMSavePanel> keep(this);
        finish(LMCancelButton);
    });
    // The dialog's "done" hides it: it shows again for the next run.
    layout();
}

LMSavePanel::~LMSavePanel()
{
    // The callbacks hold a bare pointer to this object and must not run once it is gone.
    if (d->dialog)
        d->dialog->disconnect();
    if (mPanel && mPanel->isVisible())
        mPanel->orderOut(nullptr);
}

void LMSavePanel::setTitle(std::string_view title)
{
    mPanel->setTitle(title);
}

void LMSavePanel::setPrompt(std::string_view prompt)
{
    d->dialog->setLabelText(QFileDialog::Accept, qText(prompt));
}

void LMSavePanel::setMessage(std::string_view message)
{
    d->dialog->setWindowTitle(qText(message));
}

void LMSavePanel::setNameFieldLabel(std::string_view label)
{
    d->dialog->setLabelText(QFileDialog::FileName, qText(label));
}

void LMSavePanel::setDirectory(std::string_view path)
{
    // An empty path keeps the directory the dialog already shows.
    if (!path.empty())
        d->dialog->setDirectory(qText(path));
}

std::string LMSavePanel::directory() const
{
    return d->dialog->directory().absolutePath().toStdString();
}

void LMSavePanel::setNameFieldStringValue(std::string_view name)
{
    d->dialog->selectFile(qText(name));
}

void LMSavePanel::setRequiredFileType(std::string_view type)
{
    mRequiredType = std::string(type);
    d->dialog->setDefaultSuffix(qText(type));
}

void LMSavePanel::setAllowedFileTypes(const std::vector<std::string>& types)
{
    QStringList patterns;
    for (const auto& type : types)
        patterns << QStringLiteral("*.") + QString::fromStdString(type);
    // The types "png" and "jpg" give the single filter "*.png *.jpg". An empty list leaves the
    // current filter in place.
    if (!patterns.isEmpty())
        d->dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
}

void LMSavePanel::setCanCreateDirectories(bool can)
{
    d->dialog->setOption(QFileDialog::ReadOnly, !can);
}

void LMSavePanel::setAccessoryView(LMView* view)
{
    // The old view is taken out before the new one replaces it, and layout then fits the panel to
    // the new height. Null just removes the accessory.
    if (mAccessory)
        mAccessory->removeFromSuperview();
    mAccessory = view;
    if (view)
        mPanel->contentView()->addSubview(view);
    layout();
}

void LMSavePanel::layout()
{
    LMSize content = mPanel->contentView()->frame().size;
    float accessoryHeight = mAccessory ? mAccessory->frame().size.height : 0;
    float dialogHeight = 420;
    if (mAccessory) {
        mAccessory->setFrame(LMMakeRect(std::max(0.0f, (640 - mAccessory->frame().size.width) / 2), 0,
                                        mAccessory->frame().size.width, accessoryHeight));
        mAccessory->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin);
    }
    // The dialog keeps its height of 420 and the accessory's height is added to it. An accessory
    // of 200 by 40 is placed at x 220 and makes the content 460 high.
    mPanel->setContentSize(LMMakeSize(std::max(640.0f, content.width), dialogHeight + accessoryHeight));
    d->dialog->setGeometry(0, 0, static_cast<int>(std::max(640.0f, content.width)), static_cast<int>(dialogHeight));
}

bool LMSavePanel::acceptPaths(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return false;
    std::string path = paths.front();
    // With the required type "txt", "/tmp/notes" becomes "/tmp/notes.txt" and "/tmp/NOTES.TXT"
    // stays as it is. The delegate is asked about the completed path, and mFilename changes only
    // once it agrees.
    if (!mRequiredType.empty() && !endsWith(path, "." + mRequiredType))
        path += "." + mRequiredType;
    if (mDelegate && !mDelegate->isValidFilename(this, path))
        return false;
    mFilename = path;
    return true;
}

void LMSavePanel::finish(int32_t code)
{
    LMApplication& app = LMApplication::sharedApplication();
    // A sheet and a modal run are ended by different calls; the code must go to the one that was
    // started.
    if (mSheet && mPanel->isSheet())
        app.endSheet(mPanel.get(), code);
    else
        app.stopModalWithCode(code);
}

int32_t LMSavePanel::runModal()
{
    LMRef<LMSavePanel> keep(this);
    // An earlier run as a sheet may have left the flag set, and finish reads it.
    mSheet = false;
    d->dialog->show();
    mPanel->center();
    int32_t code = LMApplication::sharedApplication().runModalForWindow(mPanel.get());
    mPanel->orderOut(nullptr);
    // Any code other than LMOKButton counts as cancelled.
    return code == LMOKButton ? LMOKButton : LMCancelButton;
}

int32_t LMSavePanel::runModalForDirectory(std::string_view directory, std::string_view file)
{
    setDirectory(directory);
    if (!file.empty())
        setNameFieldStringValue(file);
    return runModal();
}

void LMSavePanel::beginSheetForDirectory(std::string_view directory, std::string_view file, LMWindow* window,
                                         std::function<void(int32_t)> completion)
{
    setDirectory(directory);
    if (!file.empty())
        setNameFieldStringValue(file);
    // Without a window to attach to, the panel runs modally, and the completion is called before
    // this method returns.
    if (!window) {
        int32_t code = runModal();
        if (completion)
            completion(code);
        return;
    }
    mSheet = true;
    d->dialog->show();
    LMRef<LMSavePanel> keep(this);
    // The captured reference keeps the panel alive while the sheet is open, even if the caller
    // lets go of it. The panel is taken off the screen before the completion runs, so that may
    // open another one.
    LMApplication::sharedApplication().beginSheet(mPanel.get(), window, [keep, completion](int32_t code) {
        keep->mPanel->orderOut(nullptr);
        if (completion)
            completion(code == LMOKButton ? LMOKButton : LMCancelButton);
    });
}

LMRef<LMOpenPanel> LMOpenPanel::openPanel()
{
    return LMMake<LMOpenPanel>();
}

LMOpenPanel::LMOpenPanel() : LMSavePanel(true) {}

void LMOpenPanel::setCanChooseFiles(bool can)
{
    mFiles = can;
    // Directory mode applies only when directories are allowed and files are not. This call also
    // replaces a multiple selection mode, so setAllowsMultipleSelection has to come after it.
    d->dialog->setFileMode(mDirectories && !mFiles ? QFileDialog::Directory : QFileDialog::ExistingFile);
}

void LMOpenPanel::setCanChooseDirectories(bool can)
{
    mDirectories = can;
    d->dialog->setFileMode(mDirectories && !mFiles ? QFileDialog::Directory : QFileDialog::ExistingFile);
}

void LMOpenPanel::setAllowsMultipleSelection(bool allows)
{
    // Without effect while only directories can be chosen.
    if (!(mDirectories && !mFiles))
        d->dialog->setFileMode(allows ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
}

int32_t LMOpenPanel::runModalForDirectory(std::string_view directory, std::string_view file,
                                          const std::vector<std::string>& types)
{
    if (!types.empty())
        setAllowedFileTypes(types);
    return LMSavePanel::runModalForDirectory(directory, file);
}

// Takes the paths as they are: neither the required type nor the delegate is consulted here. The
// first path also goes to mFilename, so filename() works for a multiple selection too.
bool LMOpenPanel::acceptPaths(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return false;
    mFilenames = paths;
    mFilename = paths.front();
    return true;
}
