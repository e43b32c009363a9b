#pragma once
// Texts of the web-page destination's tab: the legal file name of the movie
// and the size estimate with its large-movie note.
#include <cstdint>
#include <string>

namespace torvel::share {

// Without control characters, line breaks, tabs, "\", "/" and ":", trimmed,
// with ".mov" unless it ends so (any case); when nothing is left, the local
// date and time as "%Y-%m-%d (%H%M%S).mov" and *wasMachineGenerated true.
std::string KXPagoraLegalFileName(const std::string& name, bool* wasMachineGenerated = nullptr);

// The tab's estimate for a description and a low and high byte estimate;
// above 76,800,000 bytes "ShareToPagora_LargeMovie" is added.
std::string KXPagoraEstimatedSizeText(const std::string& description, double lowBytes, double highBytes);

}  // namespace torvel::share
