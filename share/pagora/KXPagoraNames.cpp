/*
 * Builds a movie file name that is never empty and a size estimate whose wording depends on which
 * byte figures are above 1000. Neither function keeps state between calls.
 */
#include "share/pagora/KXPagoraNames.h"

#include <ctime>

#include "shell/StringUtil.h"

namespace torvel::share {

std::string KXPagoraLegalFileName(const std::string& name, bool* wasMachineGenerated) {
    if (wasMachineGenerated) *wasMachineGenerated = false;
    std::string result;
    if (!name.empty()) {
        LMRef<LMString> cleaned = StringUtil::stringWithBadCharactersRemovedFromFileName(LMString::string(name).get());
        if (cleaned && !cleaned->utf8().empty()) {
            LMRef<LMString> withExtension = StringUtil::stringWithFileName(cleaned.get(), ".mov");
            if (withExtension) result = withExtension->utf8();
        }
    }
    // A bare ".mov" has no name in front of its extension, so it is replaced by the date and time
    // just as an empty result is.
    if (result.empty() || result == ".mov") {
        std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        // With a four-digit year the text takes 23 characters and its terminator, well within the
        // 64.
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%d (%H%M%S).mov", &local);
        result = text;
        if (wasMachineGenerated) *wasMachineGenerated = true;
    }
    return result;
}

std::string KXPagoraEstimatedSizeText(const std::string& description, double lowBytes, double highBytes) {
    LMRef<LMString> desc = LMString::string(description);
    LMRef<LMString> text;
    // A range needs both figures above 1000: 500 and 5,000,000 give the single-size text with the
    // high figure, and 500 and 900 give the description alone.
    if (lowBytes > 1000 && highBytes > 1000) {
        text = LMString::stringWithFormat(StringUtil::localizedString("diskNeededHighAndLowWithDesc")->UTF8String(),
                                          desc.get(), StringUtil::fileSizeStringFromBytes(lowBytes).get(),
                                          StringUtil::fileSizeStringFromBytes(highBytes).get());
    } else if (highBytes > 1000) {
        text = LMString::stringWithFormat(StringUtil::localizedString("diskNeededExactWithDesc")->UTF8String(),
                                          desc.get(), StringUtil::fileSizeStringFromBytes(highBytes).get());
    } else {
        text = desc;
    }
    // Tested after the wording is chosen, so the note follows whichever text was built. Only the
    // high figure counts, and exactly 76,800,000 adds no note.
    if (highBytes > 76800000)
        text = LMString::stringWithFormat("%@ %@", text.get(), StringUtil::localizedString("ShareToPagora_LargeMovie").get());
    return text->utf8();
}

}  // namespace torvel::share
