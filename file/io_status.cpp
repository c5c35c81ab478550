/*
 * Defines the single program-wide status, which starts at 0.
 */
#include "file/io_status.h"

std::int16_t io_status = 0;
