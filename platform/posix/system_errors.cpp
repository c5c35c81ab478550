// errno values by name, for tests that make a call fail with one of them.
#include <cerrno>
#include <cstring>

#include "platform/fault_injection.h"

namespace {

struct NamedError {
  const char* name;
  int code;
};

// EINTR is left out: the calls retry it, so a run of it would never end.
constexpr NamedError named_errors[] = {
    {"EAGAIN", EAGAIN},         {"EACCES", EACCES},           {"ENOLCK", ENOLCK},
    {"EIO", EIO},               {"ESTALE", ESTALE},           {"ENOTCONN", ENOTCONN},
    {"ECONNRESET", ECONNRESET}, {"ECONNABORTED", ECONNABORTED}, {"ECONNREFUSED", ECONNREFUSED},
    {"EHOSTDOWN", EHOSTDOWN},   {"EHOSTUNREACH", EHOSTUNREACH}, {"ENETDOWN", ENETDOWN},
    {"ENETUNREACH", ENETUNREACH}, {"ENETRESET", ENETRESET},   {"ETIMEDOUT", ETIMEDOUT},
    {"ENOLINK", ENOLINK},       {"EREMOTEIO", EREMOTEIO},     {"EINVAL", EINVAL},
    {"EBADF", EBADF},           {"ENOMEM", ENOMEM},           {"EDEADLK", EDEADLK},
};

}  // namespace

int os_error_code(const char* name) {
  if (name == nullptr) return 0;
  for (const NamedError& error : named_errors)
    if (std::strcmp(error.name, name) == 0) return error.code;
  return 0;
}
