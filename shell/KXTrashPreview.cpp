/*
 * Keeps the installed maker in one static and calls it for each preview; an empty maker and a null
 * result both raise, so a caller that gets an answer has a view.
 */
#include "shell/KXTrashPreview.h"

#include "platform/loom/foundation/LMException.h"

namespace {

KXTrashPreviewMaker& maker()
{
    // Built on first use, so it exists whenever the installing call comes.
    static KXTrashPreviewMaker installed;
    return installed;
}

} // namespace

void KXInstallTrashPreviewMaker(KXTrashPreviewMaker made)
{
    maker() = std::move(made);
}

LMRef<KXTrashPreview> KXMakeTrashPreview(LMRect frame)
{
    if (!maker())
        LMException::raise(LMGenericException, "the trash window's preview is not installed");
    LMRef<KXTrashPreview> view = maker()(frame);
    if (!view)
        LMException::raise(LMGenericException, "the trash window's preview could not be made");
    return view;
}
