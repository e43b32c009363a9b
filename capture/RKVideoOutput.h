#pragma once
// The DV output to the current deck: the framework's DV video output of a
// display mode (1 NTSC, 2 PAL), its movie, and the DV stream that carries
// the output's frames into the deck's input at tape pace. Main thread,
// except the stream's supply, which runs on the bus's thread.
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovies.h"

#include <cstdint>
#include <memory>

namespace Tapelink {
class AVCDevice;
class DVTransmitter;
}
class KSDVVideoOutput;

// Status of a display mode that no output component serves.
inline constexpr int32_t kRKNoVideoOutputComponent = -2005;
// Status of an open or a begin while output of a movie has begun.
inline constexpr int32_t kRKVideoOutputBegun = -2090;

class CRKVideoOutput {
public:
    // The client name as a length-prefixed string; the movie may be null.
    CRKVideoOutput(const unsigned char* clientName, Movie movie);
    ~CRKVideoOutput();
    CRKVideoOutput(const CRKVideoOutput&) = delete;
    CRKVideoOutput& operator=(const CRKVideoOutput&) = delete;

    // 0 after a construction that found the output components.
    int32_t Status() const { return mStatus; }
    // Chooses the component for the display mode: 0, or -2005 when there
    // is none.
    int32_t SelectDisplayMode(int32_t displayMode);
    // Opens the chosen component on the current deck's device: its input
    // must be reachable. Closed again on failure. -2090 while output has
    // begun; an output already open is closed first.
    int32_t Open();
    // Begins output of the movie (-50 without one, -2090 when it has begun
    // already): the device is sent the movie's frames, and the movie's time
    // follows the output's clock.
    int32_t BeginMovie(bool routeSound, bool useOutputClock, int32_t soundRate);
    void EndMovie();
    void Close();
    // Where the monitor keeps showing the picture: the monitor draws the
    // movie itself, so the port is only kept.
    void SetEchoPort(void* graphicsWorld) { mEchoPort = graphicsWorld; }
    bool CanSetEchoPort() const { return true; }

    Movie GetMovie() const { return mMovie; }
    void SetMovie(Movie movie) { mMovie = movie; }
    bool MovieBegun() const { return mMovieBegun; }
    bool IsOpen() const { return mOutput != nullptr; }
    // The exporter the output encodes with; null: the framework's DV
    // exporter at the display mode's frame size. Called at each begin.
    using ExporterMaker = ComponentInstance (*)(Movie movie);
    static void SetExporterMaker(ExporterMaker maker);

    // The output's clock: start or stop the movie, read its time.
    void SetRate(bool playing);
    bool IsPlaying() const;
    TimeValue MovieTime() const;
    TimeValue WaitForTimeAfter(TimeValue seen, int timeoutMs) const;
    bool Finished() const;
    // The encoding failed: the device gets nothing more.
    bool Failed() const;

private:
    static bool SupplyFrame(uint8_t* buffer, uint32_t length, void* refCon);
    unsigned char mClientName[256] = {};
    Movie mMovie;
    int32_t mStatus = 0;
    int32_t mDisplayMode = 0;
    bool mMovieBegun = false;
    void* mEchoPort = nullptr;
    Tapelink::AVCDevice* mDevice = nullptr;
    std::unique_ptr<KSDVVideoOutput> mOutput;
    std::unique_ptr<Tapelink::DVTransmitter> mTransmitter;
    bool mTransmitting = false;
};
