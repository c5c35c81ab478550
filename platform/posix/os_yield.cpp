/*
 * Offers the processor to other runnable threads, without a timed sleep.
 */
#include "platform/os_yield.h"

#include <sched.h>

void os_let_others_run() { sched_yield(); }
