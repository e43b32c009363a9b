// Kept out of unity batches: the core's service headers name graphics
// handles differently from the graphics stand-in.
#include "media/tests/DVFormatDouble.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "platform/flint/FourCharCode.h"

namespace {

// Answers the media layer's format questions from one stored id: 2 and 6 give the 625/50 values,
// any other id the 525/60 ones. InstallDVFormat sets that id, registers the single static object
// and gives the project the same id, so the two sources agree.
class DVFormatServices final : public RKMediaLayerServices {
public:
    std::uint8_t formatId = 1;
    bool Pal() const { return formatId == 2 || formatId == 6; }
    double KXGetVideoFrameRate() override { return Pal() ? 25.0 : 29.97; }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    // Timescale divided by the 100 units per frame gives the frame rate: 2997 / 100 = 29.97 and
    // 2500 / 100 = 25.
    int32_t KXGetVideoTimescale() override { return Pal() ? 2500 : 2997; }
    int32_t KXGetFrameBufferSize() override { return Pal() ? 144000 : 120000; }
    int32_t KXGetVideoWidth() override { return 720; }
    int32_t KXGetVideoHeight() override { return Pal() ? 576 : 480; }
    uint8_t KXGetVideoFormatId() override { return formatId; }
    uint32_t KXGetVideoCodecType() override { return Pal() ? FourCC("dvcp") : FourCC("dvc "); }
};

DVFormatServices& Services()
{
    static DVFormatServices services;
    return services;
}

} // namespace

void InstallDVFormat(std::uint8_t formatId)
{
    Services().formatId = formatId;
    RKInstallMediaLayerServices(&Services());
    RKGetProject()->videoStandard = formatId;
}
