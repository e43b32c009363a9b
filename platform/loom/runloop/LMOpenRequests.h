#pragma once
// The desktop's requests to open documents, between copies of the program
// in one user's session. The copy that runs listens on a local socket of
// the user's own ("NAME.socket" in the session's private runtime folder,
// FLPrivateRuntimeFolder, the one the process list lives in; the socket's
// mode 0600); a copy started
// with documents while another runs hands their paths over and ends. Both
// ends check that the other is a process of the same user.
//
// A request is the line "torvel-open 1", then each path ended by a NUL
// byte; the listener answers "ok" once the main thread has taken the
// paths, or "busy" when it cannot take them now (the sender asks again).

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The socket's path for a name; empty when no private folder can be had or
// the path would be too long for a local socket.
std::string LMOpenRequestSocketPath(const std::string& name);

// Listens while it lives. Each request's paths go to the handler on the
// main thread, on a later pass of its loop, when canTake (asked there on
// the same pass; none: always) allows; the sender is answered only then.
// A request the main thread does not take within a second, or refuses, or
// that waits when the listener goes, is never handed to the handler; its
// sender hears "busy". A socket left by a copy that
// ended (even by a crash) is replaced; a file there that is not a socket of
// this user's is left alone and the listener does not listen. Requests from
// another user, and requests that are not whole within two seconds or are
// larger than 1 MiB, are dropped, each said on standard error.
class LMOpenRequestListener {
public:
    using Handler = std::function<void(const std::vector<std::string>& paths)>;
    using CanTake = std::function<bool()>;
    LMOpenRequestListener(const std::string& name, Handler handler, CanTake canTake = {});
    ~LMOpenRequestListener();
    LMOpenRequestListener(const LMOpenRequestListener&) = delete;
    LMOpenRequestListener& operator=(const LMOpenRequestListener&) = delete;

    bool isListening() const;
    const std::string& socketPath() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};

// Hands the paths to the copy listening under the name and answers true
// once it has taken them. While nobody listens yet (the other copy is
// still starting, or asks its quit's questions) it tries again until the
// time-out, or until listenerMayCome (when given) says the other copy is
// gone. A listener that answers it is busy is alive: it is asked again for
// as long as it answers, each answer giving it the whole time-out again.
// A listener of another user is never sent anything.
bool LMHandOverOpenRequests(const std::string& name, const std::vector<std::string>& paths, double timeoutSeconds,
                            const std::function<bool()>& listenerMayCome = {});
