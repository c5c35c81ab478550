/*
 * Checks an error code against a fixed list; one not listed, such as ERROR_LOCK_VIOLATION, gives
 * false, so that a busy byte is not taken for a lost drive.
 */
#include "platform/windows/network_errors.h"

bool network_error(DWORD error) {
  switch (error) {
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_NET_WRITE_FAULT:
    case ERROR_VC_DISCONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_SEM_TIMEOUT:
    case ERROR_BAD_NET_RESP:
    case ERROR_REM_NOT_LIST:
    case ERROR_NOT_CONNECTED: return true;
    default: return false;
  }
}
