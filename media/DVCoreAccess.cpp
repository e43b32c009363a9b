// The DV layer's road to the core: the video-format bridge and the core's
// state. Kept out of unity batches (see CMakeLists.txt).
#include "media/internal/DVCoreAccess.h"
#include "core/RKCoreState.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKMediaLayerServices.h"

namespace rkdv {

std::uint8_t CurrentFormatId() { return RKMediaLayer().KXGetVideoFormatId(); }
std::int32_t CurrentFrameSize() { return RKMediaLayer().KXGetFrameBufferSize(); }
double CurrentFrameRate() { return RKMediaLayer().KXGetVideoFrameRate(); }
std::uint32_t CurrentCodecType() { return RKMediaLayer().KXGetVideoCodecType(); }
std::int32_t CurrentWidth() { return RKMediaLayer().KXGetVideoWidth(); }
std::int32_t CurrentHeight() { return RKMediaLayer().KXGetVideoHeight(); }
std::uint8_t ProjectFormat() { return RKGetProjectVideoFormat(); }
std::int32_t KestrelVersion() { return RKGetKestrelVersion(); }
std::uint64_t FileSize(const void* fileRef) { return RKGetFileSize(static_cast<const FLRef*>(fileRef)); }

void CloseDVFile(void* file) { RKMediaLayer().RKCloseDVFile(static_cast<RKDVFileRecord*>(file)); }
void DisposeDVFileRef(void** file)
{
    auto* record = static_cast<RKDVFileRecord*>(*file);
    RKMediaLayer().RKDisposeDVFileRef(&record);
    *file = record;
}

} // namespace rkdv
