#include "capture/RKVideoDeck1394.h"
#include "capture/RKVideoCaptor.h"
#include "core/RKException.h"

// The DV captor with its capture thread is not part of this build yet: a
// deck asked for one reports that it cannot make it.
std::unique_ptr<CRKVideoCaptor> RKNewDVCaptor(CRKVideoDeck1394*)
{
    RKThrowFailure(kRKOSStatusFailure, 0, "Couldn't Create Captor object");
}
