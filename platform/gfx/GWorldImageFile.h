#pragma once
// A world's picture written to an image file.
#include "platform/gfx/InkTypes.h"

#include <string>

// Writes the 32-bit world's picture as a JPEG file (24 bits, the highest
// quality) in one atomic step: the data goes to a temporary file beside the
// path, which takes the path's name only once every byte is written. On any
// failure (a full disk among others) the answer is false with the reason
// in *error, nothing is left of the new data and a file already at the
// path stays as it was.
bool GWorldWriteJPEGFile(GWorldPtr world, const std::string& path, std::string* error);

// Writes the 32-bit world's picture as a picture file of the toolbox's own
// drawing format (version 2: a 512-byte empty header, then one direct-bits
// opcode holding the picture's 24-bit pixels, each row packed component by
// component), in one atomic step as above.
bool GWorldWritePICTFile(GWorldPtr world, const std::string& path, std::string* error);
