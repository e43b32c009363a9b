#pragma once
// The audio stage of the movie output. It plays nothing: on its own thread
// it passes each decoded audio frame's PCM to the movie output for writing
// (when the output type writes the movie) and reports the frame done, so
// that the decoder can use the PCM buffer again.

#include "strandel/output/MP2Dec_OutputStage.h"

class MP2Dec_AudioPlayback : public MP2Dec_OutputStage {
public:
    MP2Dec_AudioPlayback(EOutputType outputType, MP2Dec_OutputCallBack callBack, void* client);
    ~MP2Dec_AudioPlayback() override;

protected:
    // Reason 5 with the frame's PCM, its size the bytes the decoder made
    // (4608 for a Layer II frame of 48 kHz stereo).
    void handleFrame(MP2Dec_OutputFrame* frame) override;
    EOutputCallBackReason doneReason() const override { return eOutputAudioDone; }
};
