// GetLastError codes by name, for tests that make a call fail with one of them.
#include <windows.h>

#include <cstring>

#include "platform/fault_injection.h"

namespace {

struct NamedError {
  const char* name;
  DWORD code;
};

// The # operator takes its argument unexpanded, so the first member is the text
// "ERROR_LOCK_FAILED" while the second expands to the number. Passing the name through a further
// macro would turn both into the number.
#define TV_NAMED(error) {#error, error}
constexpr NamedError named_errors[] = {
    TV_NAMED(ERROR_LOCK_VIOLATION),      TV_NAMED(ERROR_NETNAME_DELETED),
    TV_NAMED(ERROR_UNEXP_NET_ERR),       TV_NAMED(ERROR_BAD_NET_NAME),
    TV_NAMED(ERROR_BAD_NETPATH),         TV_NAMED(ERROR_NETWORK_UNREACHABLE),
    TV_NAMED(ERROR_HOST_UNREACHABLE),    TV_NAMED(ERROR_NET_WRITE_FAULT),
    TV_NAMED(ERROR_VC_DISCONNECTED),     TV_NAMED(ERROR_DEV_NOT_EXIST),
    TV_NAMED(ERROR_CONNECTION_ABORTED),  TV_NAMED(ERROR_SEM_TIMEOUT),
    TV_NAMED(ERROR_BAD_NET_RESP),        TV_NAMED(ERROR_REM_NOT_LIST),
    TV_NAMED(ERROR_NOT_CONNECTED),       TV_NAMED(ERROR_LOCK_FAILED),
    TV_NAMED(ERROR_NOT_ENOUGH_MEMORY),   TV_NAMED(ERROR_INVALID_HANDLE),
    TV_NAMED(ERROR_NOT_SUPPORTED),       TV_NAMED(ERROR_ACCESS_DENIED),
    TV_NAMED(ERROR_SHARING_VIOLATION),   TV_NAMED(ERROR_GEN_FAILURE),
};
#undef TV_NAMED

}  // namespace

// The match is exact and case-sensitive. Null and names missing from the table give 0, the value
// of ERROR_SUCCESS, so a code can be asked for by name only once it is listed above.
int os_error_code(const char* name) {
  if (name == nullptr) return 0;
  for (const NamedError& error : named_errors)
    if (std::strcmp(error.name, name) == 0) return static_cast<int>(error.code);
  return 0;
}
