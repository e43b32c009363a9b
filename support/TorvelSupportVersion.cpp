/*
 * Defines the library's version data; the header's extern declarations give these constants
 * external linkage.
 */
#include "support/TorvelSupportVersion.h"

extern "C" {

const double TorvelSupportVersionNumber = 33.0;
const unsigned char TorvelSupportVersionString[] =
    "@(#)PROGRAM:TorvelSupport  PROJECT:TorvelSupport-33  DEVELOPER:root  BUILT:Mar 30 2005 17:44:46\n";

} // extern "C"
