/*
 * Hands audio frames to the owner for writing if the output type writes a movie.
 */
#include "strandel/output/MP2Dec_AudioPlayback.h"

MP2Dec_AudioPlayback::MP2Dec_AudioPlayback(EOutputType outputType, MP2Dec_OutputCallBack callBack, void* client)
    : MP2Dec_OutputStage("MP2Dec_AudioPlayback", outputType, callBack, client, {32768, 49})
{
}

// Stops while handleFrame can still run on a whole object.
MP2Dec_AudioPlayback::~MP2Dec_AudioPlayback() { Stop(); }

void MP2Dec_AudioPlayback::handleFrame(MP2Dec_OutputFrame* frame)
{
    if (MP2DecOutputWritesMovie(m_outputType))
        callOwner(frame, eOutputWriteSample);
}
