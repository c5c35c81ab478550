// Giving the processor away for a moment while waiting for another program.
#pragma once

// Lets any other runnable program run before we go on. The lock retries use
// it between attempts: a busy wait that never yields can, on a loaded
// machine, use up all its attempts while the program holding the lock is
// waiting for the very processor we are spinning on.
void os_let_others_run();
