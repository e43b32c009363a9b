#include "strandel/output/MP2Dec_OutputStage.h"

#include "strandel/common/TSLog.h"

MP2Dec_OutputStage::MP2Dec_OutputStage(const char* name, EOutputType outputType, MP2Dec_OutputCallBack callBack,
                                       void* client, StrandelThread::Attributes attributes)
    : m_name(name), m_outputType(outputType), m_callBack(callBack), m_client(client), m_attributes(attributes)
{
}

MP2Dec_OutputStage::~MP2Dec_OutputStage()
{
    // A derived stage has already gone by now: only the thread is let go.
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
        if (m_state != kBuilt)
            m_state = kStopping;
    }
    m_workCond.notify_all();
    m_thread.join();
}

int32_t MP2Dec_OutputStage::state()
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

int32_t MP2Dec_OutputStage::framesDone()
{
    std::lock_guard lock(m_mutex);
    return m_framesDone;
}

void MP2Dec_OutputStage::callOwner(MP2Dec_OutputFrame* frame, EOutputCallBackReason reason)
{
    OutputCallBackStruct_ record{frame, m_client};
    if (m_callBack)
        m_callBack(&record, reason);
    else
        TSLogImpl("%s: %s failed (%ld)\n", m_name.c_str(), "m_fOutputCallBackFunction != NULL", 0L);
}

int MP2Dec_OutputStage::Start()
{
    {
        std::lock_guard lock(m_mutex);
        if ((m_state != kBuilt && m_state != kFramesWaiting) || m_thread.started())
            return -1;
    }
    TSLogImpl("%s::Start() Started thread\n", m_name.c_str());
    // The thread is not there yet: what the stage opens (a display, a
    // compressor) is opened without the mutex, which the host's libraries
    // would otherwise be called under.
    openStage();
    std::lock_guard lock(m_mutex);
    m_state = m_queue.empty() ? kIdle : kFramesWaiting;
    if (!m_thread.start(m_name.c_str(), m_attributes, [this] { threadLoop(); })) {
        m_state = kStopped;
        return -1;
    }
    return 0;
}

int MP2Dec_OutputStage::ProcessOutputFrame(MP2Dec_OutputFrame* frame)
{
    std::lock_guard lock(m_mutex);
    if (m_state == kStopped) {
        callOwner(frame, doneReason());
        return -1;
    }
    m_queue.push_back(frame);
    m_state = kFramesWaiting;
    m_workCond.notify_all();
    return 0;
}

int MP2Dec_OutputStage::Stop()
{
    {
        std::unique_lock lock(m_mutex);
        m_stopRequested = true;
        if (m_state == kBuilt || m_state == kStopped)
            return 0;
        if (m_state != kStopping) {
            if (m_thread.started())
                m_doneCond.wait(lock, [&] { return m_queue.empty(); });
            m_state = kStopping;
            m_workCond.notify_all();
        }
    }
    m_thread.join();
    closeStage();
    std::lock_guard lock(m_mutex);
    // Frames queued to a stage that never ran are given back.
    while (!m_queue.empty()) {
        callOwner(m_queue.front(), doneReason());
        m_queue.pop_front();
    }
    m_state = kStopped;
    TSLogImpl("%s: %d frames \n", m_name.c_str(), m_framesDone);
    return 0;
}

void MP2Dec_OutputStage::threadLoop()
{
    for (;;) {
        MP2Dec_OutputFrame* frame = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_workCond.wait(lock, [&] { return m_state != kIdle || m_stopRequested; });
            if (m_state != kFramesWaiting || m_queue.empty())
                break;
            frame = m_queue.front();
        }
        // The frame stays at the head of the queue until it is done, and
        // only this thread takes frames off: the work on it (a picture
        // shown or compressed, a sample written) runs without the stage's
        // mutex, so the decoder can queue the next frame meanwhile.
        beforeFrame();
        handleFrame(frame);
        callOwner(frame, doneReason());
        std::lock_guard lock(m_mutex);
        ++m_framesDone;
        m_queue.pop_front();
        if (m_queue.empty())
            m_state = kIdle;
        m_doneCond.notify_all();
    }
    threadEnding();
}
