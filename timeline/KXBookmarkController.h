#pragma once
// The bookmark commands: add one at the play head, delete the one nearest
// to it (within 10 pixels of the timeline), delete all after a question,
// and move the play head to the previous or next one; each edit is one undo
// step. The items carry the tags 900 to 920 and this controller as their
// target, which also enables them.
#include "platform/loom/views/LMResponder.h"

#include <cstdint>
#include <functional>

class LMMenu;
class LMMenuItem;

namespace KXBookmarkTag {
inline constexpr int32_t kAdd = 900;
inline constexpr int32_t kDelete = 905;
inline constexpr int32_t kDeleteAll = 910;
inline constexpr int32_t kPrevious = 915;
inline constexpr int32_t kNext = 920;
} // namespace KXBookmarkTag

extern const LMSelectorName KXAddBookmarkAction;
extern const LMSelectorName KXDeleteBookmarkAction;
extern const LMSelectorName KXDeleteAllBookmarksAction;
extern const LMSelectorName KXPreviousBookmarkAction;
extern const LMSelectorName KXNextBookmarkAction;

class KXBookmarkController final : public LMResponder {
public:
    // What the commands ask of the window: the timeline's frames per pixel
    // and its redraw. The program installs them; asking one that is missing
    // raises LMGenericException.
    struct Neighbours {
        std::function<float()> framesPerPixel;
        std::function<void()> redisplayClipViewer;
    };
    static KXBookmarkController* sharedInstance();
    static void installNeighbours(Neighbours neighbours);
    // The delete-all question; true to delete. The default asks with an
    // alert panel (tests answer it).
    using Question = std::function<bool()>;
    static void setDeleteAllQuestion(Question question);

    void addBookmark(LMObject* sender);
    void deleteBookmark(LMObject* sender);
    void deleteAllBookmarks(LMObject* sender);
    void moveToPreviousBookmark(LMObject* sender);
    void moveToNextBookmark(LMObject* sender);
    // The frames within 10 pixels of the timeline (fraction dropped).
    static int32_t deleteTolerance();

    ActionHandler handlerForAction(LMSelector action) override;
    bool validateMenuItem(LMMenuItem* item) override;
};

// The five items at the end of the Advanced menu (after a separator).
void KXAddBookmarkMenuItems(LMMenu* mainMenu);
