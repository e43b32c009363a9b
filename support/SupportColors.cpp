/*
 * Defines the shared colours, 16 bits per component. The include supplies the extern declarations
 * without which these const objects would have internal linkage.
 */
#include "support/SupportColors.h"

const RGBColor gRGBWhite{0xFFFF, 0xFFFF, 0xFFFF};
const RGBColor gRGBWhiteTV{0xEA00, 0xEA00, 0xEA00};
const RGBColor gRGBBlack{0, 0, 0};
const RGBColor gRGBBlackTV{0, 0, 0};
const RGBColor gRGBDkGray{0x2FFF, 0x2FFF, 0x2FFF};
const RGBColor gRGBLtGray{0x7FFF, 0x7FFF, 0x7FFF};
const RGBColor gRGBRedTV{0xEA00, 0, 0};
const RGBColor gRGBGreenTV{0, 0xEA00, 0};
const RGBColor gRGBBlueTV{0, 0, 0xEA00};
