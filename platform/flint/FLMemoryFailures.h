#pragma once
// For tests of what a full memory does: the calling thread's next count new
// pointers (NewPtr, NewPtrClear) answer NULL with memFullErr, whatever the
// system could give.

void FLFailNextPointerAllocations(int count);
