#include "strandel/decoder/MP2Dec_API.h"

extern "C" {
const double StrandelVersionNumber = 39.0;
// A what-string: "@(#)" lets `what` and `strings` find it in the library.
const char StrandelVersionString[] = "@(#)PROGRAM:Strandel  PROJECT:Strandel-39  BUILD:" __DATE__ " " __TIME__ "\n";
}
