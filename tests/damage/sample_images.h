// The bundled sample database, and the sample grown until its indexes have
// several levels, as images of their files; each is made once per process.
#pragma once

#include "tests/damage/database_image.h"

const DatabaseImage& sample_image();

// The sample with enough records added that its indexes have several
// leaves and interior levels, so that damage meets splits, moves right and
// descents: copies of each file's first record under new keys, with
// descriptions and cities that spread over the duplicate-key members, a few
// of them released again.
const DatabaseImage& grown_image();
