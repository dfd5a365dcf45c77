#ifndef VEXOLAN_VARLISTS_QUEUE_LIMITS_H
#define VEXOLAN_VARLISTS_QUEUE_LIMITS_H

// Mode 1 of the queueing entry points appends unchanged and without limit;
// every other mode takes the normal path, whose queues stop at this length.
constexpr int kDirectMode = 1;
constexpr int kQueueLimit = 1024;

#endif  // VEXOLAN_VARLISTS_QUEUE_LIMITS_H
