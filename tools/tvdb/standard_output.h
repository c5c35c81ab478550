// Writing bytes to standard output exactly as they are (records of the raw
// export, CSV's CRLF line ends), also where the C runtime would translate
// line ends, and knowing whether it all went out.
#pragma once

#include <cstddef>
#include <string>

// false when not every byte could be written.
bool write_standard_output(const void* bytes, std::size_t count);
inline bool write_standard_output(const std::string& text) { return write_standard_output(text.data(), text.size()); }
// Flushes standard output; false when an earlier or this write failed.
bool finish_standard_output();
