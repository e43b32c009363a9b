#pragma once
// A sound server of a test's own: PulseAudio with no configuration of the
// user's, listening only on a socket in a private folder, with one null
// sink whose monitor is the default source. The process's PULSE_SERVER
// names it for as long as the object lives, so neither the code under test
// nor the tools the test runs ever reach the user's server.

#include "testsupport/TempFolder.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace torvel::testsupport {

class PrivateSoundServer {
public:
    // Starts the server and waits (at most 20 s) until it answers; ready()
    // is false when pulseaudio is missing or did not start.
    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool ready() const { return mReady; }
    // Runs pactl against the server; true when it succeeded. The answer
    // (standard output) goes to *out when given.
    bool pactl(const std::vector<std::string>& arguments, std::string* out = nullptr) const;
    // Plays a sound file into a sink of the server at its own pace, in the
    // background; ended with the server or by stopPlaying.
    bool play(const std::string& path, const std::string& sink);
    void stopPlaying();
    // Stops the server's process from running (it answers nobody) or lets
    // it go on; ends it for good, as a crash would.
    void stall(bool stalled);
    void end();
    // The server's address, as PULSE_SERVER takes it.
    const std::string& address() const { return mAddress; }
    const TempFolder& folder() const { return mFolder; }

private:
    TempFolder mFolder{"torvel-pulse"};
    std::string mAddress;
    std::string mOldServer;
    bool mHadOldServer = false;
    pid_t mPid = -1;
    pid_t mPlayer = -1;
    bool mReady = false;
};

} // namespace torvel::testsupport
