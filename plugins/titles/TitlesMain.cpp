// The Titles plug-in's entry point: the style for the host's index, made
// for one message and gone afterwards.
#include "plugins/titles/FlyingTitles.h"
#include "plugins/titles/MusicVideoTitle.h"
#include "plugins/titles/ScrollingTitles.h"
#include "plugins/titles/WholePairTitles.h"

#include <memory>

// Default visibility keeps the entry point exported even when a build hides its other symbols.
extern "C" __attribute__((visibility("default"))) int main(short index, _PluginParams* params);

namespace {

// The numbers are the host's style indices, and EffectGetInfo uses the same index to pick the
// group name, so a new style needs the matching place in both. The object lives for one message:
// whatever must last from begin to end has to be kept outside it.
std::unique_ptr<Title> MakeStyle(short index)
{
    switch (index) {
    case 1: return std::make_unique<Bounce>();
    case 2: return std::make_unique<Centered>();
    case 3: return std::make_unique<CenteredMultiple>();
    case 4: return std::make_unique<Drifting>();
    case 5: return std::make_unique<FlyingLetters>();
    case 6: return std::make_unique<FlyingWords>();
    case 7: return std::make_unique<MusicVideo>();
    case 8: return std::make_unique<RollingCentered>();
    case 9: return std::make_unique<Rolling>();
    case 10: return std::make_unique<ScrollingTitle>();
    case 11: return std::make_unique<ScrollingBlock>();
    case 12: return std::make_unique<Stripe>();
    case 13: return std::make_unique<Typewriter>();
    case 14: return std::make_unique<VideoTerminal>();
    default: return nullptr;
    }
}

// Other messages may come without a host table; main answers them with success and does nothing.
bool NeedsHost(std::uint8_t message)
{
    return message == kRKPluginMessageGetInfo || message == kRKPluginMessageBegin ||
           message == kRKPluginMessagePlaceHolder || message == kRKPluginMessageDrive ||
           message == kRKPluginMessageEnd;
}

} // namespace

int main(short index, _PluginParams* params)
{
    // The style is looked up before params is checked, so an unknown index gives the failed result
    // even with a null block.
    const std::unique_ptr<Title> style = MakeStyle(index);
    if (!style)
        return kRKPluginResultFailed;
    if (!params)
        return kRKPluginResultNoBlock;
    // The version is tested before the fields below are read, since an older block may not have
    // them. Newer versions pass.
    if (params->version < kRKPluginBlockVersion)
        return kRKPluginResultOldBlock;
    // Every message a style answers goes through the host's table.
    if (NeedsHost(params->message) && !params->procs)
        return kRKPluginResultNoBlock;
    switch (params->message) {
    case kRKPluginMessageGetInfo: return style->EffectGetInfo(index, params);
    case kRKPluginMessageBegin: return style->EffectBegin(params);
    case kRKPluginMessagePlaceHolder: return style->MakeEffectPlaceHolder(params);
    case kRKPluginMessageDrive: return style->EffectDrive(params);
    case kRKPluginMessageEnd: return style->EffectEnd(params);
    default: return kRKPluginResultSuccess;
    }
}
