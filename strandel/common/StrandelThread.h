#pragma once
// A joinable thread with the stack size and round-robin priority that the
// decoder's threads ask for. Real-time scheduling needs a privilege that a
// desktop process seldom has: when it is refused the thread runs with the
// scheduling it inherits, and the log says so once per thread.

#include <cstddef>
#include <functional>
#include <pthread.h>

class StrandelThread {
public:
    // priority 0: default attributes (inherited scheduling, default stack).
    struct Attributes {
        std::size_t stackSize = 0;
        int priority = 0;
    };

    StrandelThread() = default;
    // Joins the thread when it still runs.
    ~StrandelThread();
    StrandelThread(const StrandelThread&) = delete;
    StrandelThread& operator=(const StrandelThread&) = delete;

    // Starts body on a new thread; false (logged as "<call> failed") when no
    // thread could be made.
    bool start(const char* name, const Attributes& attributes, std::function<void()> body);
    // Waits for the thread to end; nothing when none runs or it is the
    // calling thread.
    void join();
    bool started() const { return mStarted; }

private:
    static void* entry(void* argument);

    pthread_t mThread{};
    bool mStarted = false;
};
