#pragma once
// Save Frame As: the frame under the play head, drawn at the full display
// resolution of the project's format, written as a JPEG file or a picture
// file of the toolbox's drawing format, as the format pop-up under the save
// panel (run as a sheet on the project window) chooses; the pop-up's item
// titles are the extensions the panel requires. A frame that cannot be
// drawn or written is logged as "saveAsFrame: " and the reason, and the
// user is told with an alert; the file is written in one atomic step, so a
// failure leaves no file.
#include "platform/loom/foundation/LMObject.h"

#include <string>

class LMPopUpButton;
class LMView;
class LMWindow;

class KXSaveFrameController : public LMObject {
public:
    // Does nothing when the monitor has no movie and beeps when the movie
    // has no picture; otherwise runs the panel.
    void saveFrameFromMovieView(LMWindow* window);
    // The panel's end: with LMOKButton the frame is saved at the path, as
    // JPEG when the pop-up's first item is chosen, else as a picture file.
    void savePanelDidEnd(int32_t returnCode, const std::string& path);
    // Draws and writes the frame; false with the reason when it could not.
    enum class FileType { JPEG, PICT };
    static bool saveFrameToPath(const std::string& path, FileType type, std::string* reason);
    // The accessory under the panel: a label and the format pop-up, made
    // anew for each run.
    static LMRef<LMView> saveFrameAccessory(LMRef<LMPopUpButton>* popup);

private:
    LMRef<LMPopUpButton> mFileFormatPopup;
};
