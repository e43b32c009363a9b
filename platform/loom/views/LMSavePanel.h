#pragma once
// Save and open panels: Qt's own file dialog inside a framework panel, with
// an optional accessory view below it. A save panel with a required file
// type gives the chosen name that extension; the delegate may refuse a name
// (the panel then stays). Run modally or as a sheet; the answers are
// LMOKButton and LMCancelButton.

#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LMSavePanel;

inline constexpr int32_t LMCancelButton = 0;
inline constexpr int32_t LMOKButton = 1;

class LMSavePanelDelegate {
public:
    virtual ~LMSavePanelDelegate() = default;
    // Whether the chosen path may be taken.
    virtual bool isValidFilename(LMSavePanel* panel, const std::string& path) { return true; }
    // Whether an entry is shown.
    virtual bool shouldShowFilename(LMSavePanel* panel, const std::string& path) { return true; }
};

class LMSavePanel : public LMObject {
public:
    static LMRef<LMSavePanel> savePanel();
    LMSavePanel();
    ~LMSavePanel() override;

    void setTitle(std::string_view title);
    void setPrompt(std::string_view prompt);
    void setMessage(std::string_view message);
    void setNameFieldLabel(std::string_view label);
    void setDirectory(std::string_view path);
    std::string directory() const;
    void setNameFieldStringValue(std::string_view name);
    // The extension every chosen name ends with ("" for any).
    void setRequiredFileType(std::string_view type);
    const std::string& requiredFileType() const noexcept { return mRequiredType; }
    void setAllowedFileTypes(const std::vector<std::string>& types);
    void setCanCreateDirectories(bool can);
    void setAccessoryView(LMView* view);
    LMView* accessoryView() const noexcept { return mAccessory.get(); }
    void setDelegate(LMSavePanelDelegate* delegate) { mDelegate = delegate; }

    // The chosen path after LMOKButton.
    const std::string& filename() const noexcept { return mFilename; }

    int32_t runModal();
    int32_t runModalForDirectory(std::string_view directory, std::string_view file);
    void beginSheetForDirectory(std::string_view directory, std::string_view file, LMWindow* window,
                                std::function<void(int32_t returnCode)> completion);
    LMPanel* window() const noexcept { return mPanel.get(); }

    struct Private;

protected:
    explicit LMSavePanel(bool opening);
    // The chosen paths, completed and checked; false keeps the panel open.
    virtual bool acceptPaths(const std::vector<std::string>& paths);
    std::string mFilename;
    std::unique_ptr<Private> d;

private:
    void layout();
    void finish(int32_t code);
    LMRef<LMPanel> mPanel;
    LMRef<LMView> mAccessory;
    std::string mRequiredType;
    LMSavePanelDelegate* mDelegate = nullptr;
    bool mSheet = false;
};

class LMOpenPanel : public LMSavePanel {
public:
    static LMRef<LMOpenPanel> openPanel();
    LMOpenPanel();
    void setCanChooseFiles(bool can);
    void setCanChooseDirectories(bool can);
    void setAllowsMultipleSelection(bool allows);
    const std::vector<std::string>& filenames() const noexcept { return mFilenames; }
    int32_t runModalForDirectory(std::string_view directory, std::string_view file,
                                 const std::vector<std::string>& types);

protected:
    bool acceptPaths(const std::vector<std::string>& paths) override;

private:
    std::vector<std::string> mFilenames;
    bool mFiles = true;
    bool mDirectories = false;
};
