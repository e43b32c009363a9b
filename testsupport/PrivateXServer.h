#pragma once
// An X server of a test's own (Xvfb), for tests that need a display set up
// otherwise than the one they run on: more X screens, extensions turned
// off, a server that goes away while the code under test is connected.

#include <string>
#include <sys/types.h>
#include <vector>

namespace torvel::testsupport {

class PrivateXServer {
public:
    // Starts Xvfb with these options (screens, "-extension NAME" …) on a free
    // display number and waits until it accepts connections; name() is
    // empty when Xvfb is missing or did not start.
    explicit PrivateXServer(const std::vector<std::string>& options);
    // Ends the server, if it still runs.
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // The display name to put in DISPLAY (":N").
    const std::string& name() const { return mName; }
    // Ends the server now and waits until it is gone: the process ended and
    // its socket and lock file removed (at most 10 s); false when they stay.
    bool stop();

private:
    pid_t mPid = -1;
    std::string mName;
};

// Keeps a display name that no server answers from being taken for a scope.
// A server started meanwhile (by another test on the machine) takes the
// lowest free display number and would answer in place of one that went
// away; holding the name's socket address (without listening) keeps the
// number taken, and connections to it are refused as with no server.
// held() is false when a server has the name already.
class DisplayNameHeld {
public:
    explicit DisplayNameHeld(const std::string& name);
    ~DisplayNameHeld();
    DisplayNameHeld(const DisplayNameHeld&) = delete;
    DisplayNameHeld& operator=(const DisplayNameHeld&) = delete;

    bool held() const { return mSocket >= 0; }

private:
    int mSocket = -1;
};

// Points DISPLAY at another server for a scope, and back (or unset) after.
class DisplayNamed {
public:
    explicit DisplayNamed(const std::string& name);
    ~DisplayNamed();
    DisplayNamed(const DisplayNamed&) = delete;
    DisplayNamed& operator=(const DisplayNamed&) = delete;

private:
    bool mHadOne = false;
    std::string mSaved;
};

} // namespace torvel::testsupport
