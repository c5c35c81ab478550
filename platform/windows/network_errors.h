// The GetLastError codes that say a file's network drive is gone (the share
// deleted, the server or the way to it lost): the lock calls and the
// transfers read them alike (os_lock_drive_lost, os_transfer_drive_lost).
#pragma once

#include <windows.h>

bool network_error(DWORD error);
