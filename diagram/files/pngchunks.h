// The source in a PNG's chunks: every chunk up to IEND is read and its CRC checked, only our own
// zTXt chunks are unpacked, and the pixels and the chunks of other programs pass as bytes.
#pragma once

#include "files/boundedinput.h"

struct PictureSource;

namespace pngchunks {

// From in just past the PNG signature. Throws PictureRefusal, and what in throws.
PictureSource readSource(BoundedInput &in);

} // namespace pngchunks
