#pragma once
// Save Frame As: the frame under the play head, drawn at the full display
// resolution of the project's format, written as a JPEG file that the user
// names in a save panel run as a sheet on the project window. A frame that
// cannot be drawn or written is logged as "saveAsFrame: " and the reason,
// and the user is told with an alert; the file is written in one atomic
// step, so a failure leaves no file.
#include "platform/loom/foundation/LMObject.h"

#include <string>

class LMWindow;

class KXSaveFrameController : public LMObject {
public:
    // Does nothing when the monitor has no movie and beeps when the movie
    // has no picture; otherwise runs the panel.
    void saveFrameFromMovieView(LMWindow* window);
    // The panel's end: with LMOKButton the frame is saved at the path.
    void savePanelDidEnd(int32_t returnCode, const std::string& path);
    // Draws and writes the frame; false with the reason when it could not.
    static bool saveFrameToPath(const std::string& path, std::string* reason);
};
