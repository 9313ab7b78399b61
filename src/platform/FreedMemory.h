#pragma once

class QThreadPool;

// Memory that the app's work freed, given back to the system. The allocator keeps a freed
// block in the heap of the thread that made it, and hands the pages back only when that thread
// takes more pages or ends: a pool thread that decoded pictures and then sits idle would hold
// them, freed or not, until it ends. So after a burst of picture work the pool's threads each
// collect their heaps once and hand them over as an ending thread does.
namespace platform::FreedMemory {

// Once the work queued on `after` now has run (the frees it holds among it), and then the work
// queued on the pool that `pool` gives, every thread of that pool gives back what its heap holds
// freed. The pool is asked for only then, so one that went meanwhile (the app's end) is never
// used. Returns at once; any thread the pool adds for it is made by the main thread, at the
// priority of shown work at most, never by a lowered thread.
void releaseAfterQueuedWork(QThreadPool* after, QThreadPool* (*pool)());

// The calling thread's freed memory back to the system now.
void releaseThisThread();

}  // namespace platform::FreedMemory
