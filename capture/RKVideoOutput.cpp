// The DV output to the current deck over the framework's DV video output.
#include "capture/RKVideoOutput.h"

#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck.h"
#include "platform/media/KSVideoOutput.h"
#include "platform/tapelink/AVCDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Held for the whole process and atomic, so it can be swapped at any moment; BeginMovie loads it
// once per begin, so a swap does not reach a movie already begun.
std::atomic<CRKVideoOutput::ExporterMaker> gExporterMaker{nullptr};

// A frame still being encoded is waited for this long before the frame
// period goes out empty.
constexpr int kSupplyWaitMs = 5000;

} // namespace

void CRKVideoOutput::SetExporterMaker(ExporterMaker maker) { gExporterMaker = maker; }

CRKVideoOutput::CRKVideoOutput(const unsigned char* clientName, Movie movie) : mMovie(movie)
{
    // The first byte is the length, so length + 1 bytes are copied; the longest name, 255 + 1,
    // exactly fills the 256-byte buffer.
    if (clientName != nullptr)
        std::memcpy(mClientName, clientName, static_cast<size_t>(clientName[0]) + 1);
}

CRKVideoOutput::~CRKVideoOutput() { Close(); }

// A refused mode leaves the earlier choice standing, and an accepted one is not used until the
// next Open builds its output from it.
int32_t CRKVideoOutput::SelectDisplayMode(int32_t displayMode)
{
    if (displayMode != KSDVVideoOutput::kDisplayModeNTSC && displayMode != KSDVVideoOutput::kDisplayModePAL)
        return kRKNoVideoOutputComponent;
    mDisplayMode = displayMode;
    return 0;
}

int32_t CRKVideoOutput::Open()
{
    if (mMovieBegun)
        return kRKVideoOutputBegun;
    if (mDisplayMode == 0)
        return kRKNoVideoOutputComponent;
    // The device stops sending from the transmitter of an earlier open
    // before that transmitter goes.
    if (mTransmitting)
        Close();
    CRKVideoDeck* deck = RKGetCurrentDeck();
    Tapelink::AVCDevice* device = deck != nullptr ? deck->GetDevice() : nullptr;
    if (device == nullptr || !device->isAttached()) {
        Close();
        return Tapelink::kIOReturnNoDevice;
    }
    mDevice = device;
    mOutput = std::make_unique<KSDVVideoOutput>(mDisplayMode);
    // The transmitter keeps a plain pointer to this object for SupplyFrame, which reads mOutput,
    // so the output is built first and the transmitter must be stopped before the object goes.
    mTransmitter = std::make_unique<Tapelink::DVTransmitter>(mOutput->isPal(), &CRKVideoOutput::SupplyFrame, this);
    const int32_t status = mDevice->StartDVTransmit(mTransmitter.get());
    if (status != 0) {
        // mTransmitting is still false here, so Close drops the transmitter without asking the
        // device to stop a stream that never started.
        Close();
        return status;
    }
    mTransmitting = true;
    return 0;
}

int32_t CRKVideoOutput::BeginMovie(bool, bool, int32_t)
{
    if (mMovie == nullptr)
        return -50;
    if (mMovieBegun)
        return kRKVideoOutputBegun;
    if (!mOutput)
        return kRKNoVideoOutputComponent;
    const ExporterMaker maker = gExporterMaker.load();
    const int32_t status = mOutput->beginMovie(mMovie, maker != nullptr ? maker(mMovie) : nullptr);
    mMovieBegun = status == 0;
    return status;
}

void CRKVideoOutput::EndMovie()
{
    if (mOutput)
        mOutput->endMovie();
    mMovieBegun = false;
}

void CRKVideoOutput::Close()
{
    // The order matters: the movie ends, the device stops pulling frames, and then the transmitter
    // it was using is freed. Each step tolerates having nothing to undo, so Open's failure paths
    // and the destructor can call this in any state.
    EndMovie();
    if (mTransmitting && mDevice != nullptr)
        mDevice->StopDVTransmit(mTransmitter.get());
    mTransmitting = false;
    mTransmitter.reset();
    // The output itself stays until the object goes: a playback thread may
    // still read its clock, which now stands.
    mDevice = nullptr;
}

bool CRKVideoOutput::SupplyFrame(uint8_t* buffer, uint32_t length, void* refCon)
{
    auto* self = static_cast<CRKVideoOutput*>(refCon);
    return self->mOutput && self->mOutput->supplyFrame(buffer, length, kSupplyWaitMs);
}

void CRKVideoOutput::SetRate(bool playing)
{
    if (mOutput)
        mOutput->setRunning(playing);
}

bool CRKVideoOutput::IsPlaying() const { return mOutput && mOutput->isRunning(); }

TimeValue CRKVideoOutput::MovieTime() const { return mOutput ? mOutput->movieTime() : 0; }

TimeValue CRKVideoOutput::WaitForTimeAfter(TimeValue seen, int timeoutMs) const
{
    // Without an output this returns the caller's own time at once, with no wait.
    return mOutput ? mOutput->waitForTimeAfter(seen, timeoutMs) : seen;
}

bool CRKVideoOutput::Finished() const { return mOutput && mOutput->isFinished(); }

bool CRKVideoOutput::Failed() const { return !mOutput || mOutput->encodeStatus() != 0; }
