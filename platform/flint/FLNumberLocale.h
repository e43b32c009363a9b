#pragma once
// Numbers that go into files and come out of them are written and read with
// "." whatever locale the environment gave the process (the application
// object sets the process locale from it, so a German user's printf would
// write "1,5"). While an FLCNumberScope lives, the calling thread formats
// and scans numbers in the "C" locale; other threads are not affected.

class FLCNumberScope {
public:
    FLCNumberScope();
    ~FLCNumberScope();
    FLCNumberScope(const FLCNumberScope&) = delete;
    FLCNumberScope& operator=(const FLCNumberScope&) = delete;

private:
    void* mPrevious; // the thread's locale before the scope
};
