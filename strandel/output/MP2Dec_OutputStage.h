#pragma once
// What every output stage of the movie output is built on: a queue of
// frames (oldest first), a mutex, a condition for waiting work and one for
// a finished frame, the states 0 built, 1 idle, 2 frames waiting, 3
// stopping, 4 stopped, and a thread of its own that finishes one frame
// after the other and tells the owner through its call-back. The mutex
// guards the queue and the state only: the work on a frame and the
// call-backs run without it.

#include "strandel/common/StrandelThread.h"
#include "strandel/decoder/MP2Dec_API.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class MP2Dec_OutputStage {
public:
    enum State : int32_t { kBuilt = 0, kIdle = 1, kFramesWaiting = 2, kStopping = 3, kStopped = 4 };

    MP2Dec_OutputStage(const char* name, EOutputType outputType, MP2Dec_OutputCallBack callBack, void* client,
                       StrandelThread::Attributes attributes);
    // The owner stops the stage first; a stage still running is stopped here.
    virtual ~MP2Dec_OutputStage();
    MP2Dec_OutputStage(const MP2Dec_OutputStage&) = delete;
    MP2Dec_OutputStage& operator=(const MP2Dec_OutputStage&) = delete;

    // From states 0 and 2 only: opens what the stage works with and starts
    // its thread.
    int Start();
    // Queues a frame. After the stage has stopped there is nobody to take
    // it: it is reported done at once, so its buffer is not lost.
    int ProcessOutputFrame(MP2Dec_OutputFrame* frame);
    // Waits until every queued frame is finished and the thread has ended.
    int Stop();

    int32_t state();
    int32_t framesDone();
    EOutputType outputType() const { return m_outputType; }

protected:
    // From Start, before the thread starts.
    virtual void openStage() {}
    // After the thread has ended, from Stop.
    virtual void closeStage() {}
    // On the stage's thread, before the mutex is taken for the next frame.
    virtual void beforeFrame() {}
    // On the stage's thread, as it ends.
    virtual void threadEnding() {}
    // On the stage's thread: the stage's own work on the frame (the base
    // then reports it done).
    virtual void handleFrame(MP2Dec_OutputFrame* frame) = 0;
    // The reason a finished frame is reported with.
    virtual EOutputCallBackReason doneReason() const = 0;
    // Calls the owner with the frame and the reason.
    void callOwner(MP2Dec_OutputFrame* frame, EOutputCallBackReason reason);

    const std::string m_name;
    const EOutputType m_outputType;

private:
    void threadLoop();

    MP2Dec_OutputCallBack m_callBack;
    void* m_client;
    StrandelThread::Attributes m_attributes;
    std::mutex m_mutex;
    std::condition_variable m_workCond;
    std::condition_variable m_doneCond;
    std::deque<MP2Dec_OutputFrame*> m_queue;
    int32_t m_state = kBuilt;
    bool m_stopRequested = false;
    int32_t m_framesDone = 0;
    StrandelThread m_thread;
};
