#include "platform/console/console_bytes.h"

namespace {

// Set when the last byte taken from a pipe or file was a CR, so that the LF
// of a CR LF pair is dropped by the next read instead of counting twice.
bool after_cr = false;

}  // namespace

int read_stream_byte(int (*read_byte)()) {
  int byte = read_byte();
  if (byte == console_lf && after_cr) byte = read_byte();
  after_cr = byte == console_cr;
  return byte;
}
