#pragma once
// The toolbox's queues: a header with a head and a tail, and elements whose
// first field is the link. Enqueue and Dequeue are safe against each other
// from any thread (a callback thread included).
#include "platform/flint/FLErrors.h"

#include <cstdint>

struct QElem {
    QElem* qLink;
};
using QElemPtr = QElem*;

struct QHdr {
    std::int16_t qFlags;
    QElemPtr qHead;
    QElemPtr qTail;
};
using QHdrPtr = QHdr*;

inline constexpr OSErr qErr = -1; // the element is not in the queue

// Appends the element (its first field is the link).
void Enqueue(void* element, QHdrPtr header);
// Takes the element out of the queue wherever it is.
OSErr Dequeue(void* element, QHdrPtr header);
