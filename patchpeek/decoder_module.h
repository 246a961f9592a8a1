// The module of the decoders, loaded only for --check --decode: the header dump and
// the plain check load neither it nor libbz2, zlib and liblzma.
#pragma once

#include "block_decoding.h"

#include <cstdio>

// Loads the module from beside the program (in the build tree as where it is
// installed) and returns its entry; nullptr after "patchpeek: cannot load the
// decoders: ..." on out.
block_decoder load_decoders(std::FILE *out);
