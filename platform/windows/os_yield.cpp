/*
 * Yields the processor to another ready thread, returning at once if none.
 */
#include <windows.h>

#include "platform/os_yield.h"

void os_let_others_run() { SwitchToThread(); }
