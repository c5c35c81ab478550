// Creating empty data and index files is the file layer's, beside the header
// format it writes: file/create_files.h. The programs and tests that include
// this header get it from there.
#pragma once

#include "file/create_files.h"
