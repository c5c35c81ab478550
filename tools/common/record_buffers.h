// The record buffers of a record-walking program: one static buffer per
// record type, all zero bytes when the program starts. The ISAM layer reads
// records into them and keeps their addresses as the current record's.
#pragma once

#include <cstdint>

#include "tools/common/record_kind.h"

// The type's buffer, record_kind(type).buffer_size bytes.
std::uint8_t* record_buffer(RecordType type);
