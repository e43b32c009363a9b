// Queues under one process-wide lock: operations are short and rare, and a
// callback thread may work on the same queue as the main thread.
#include "platform/flint/FLQueues.h"

#include <mutex>

namespace {
std::mutex& FLQueueLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

void Enqueue(void* element, QHdrPtr header)
{
    if (!element || !header)
        return;
    auto* e = static_cast<QElemPtr>(element);
    std::lock_guard<std::mutex> hold(FLQueueLock());
    e->qLink = nullptr;
    if (header->qTail)
        header->qTail->qLink = e;
    else
        header->qHead = e;
    header->qTail = e;
}

OSErr Dequeue(void* element, QHdrPtr header)
{
    if (!element || !header)
        return qErr;
    auto* e = static_cast<QElemPtr>(element);
    std::lock_guard<std::mutex> hold(FLQueueLock());
    QElemPtr previous = nullptr;
    for (QElemPtr q = header->qHead; q; previous = q, q = q->qLink) {
        if (q != e)
            continue;
        (previous ? previous->qLink : header->qHead) = q->qLink;
        if (header->qTail == q)
            header->qTail = previous;
        q->qLink = nullptr;
        return noErr;
    }
    return qErr;
}
