#include "image/register_image.h"

namespace vexolan::image {

// The image is a plain aggregate; its layout is fixed here so that copying in
// and out of it never allocates.
static_assert(sizeof(RegisterImage) == 3 * kVexolanBitAreaBytes + 1 + 3 * kVexolanWordAreaWords * 2,
              "three bit areas, one pad byte, three word areas");

}  // namespace vexolan::image
