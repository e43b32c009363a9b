/*
 * Maps errno values to the toolbox's status codes with one switch; several values may share a
 * status, and those without a case become ioErr.
 */
#include "platform/flint/FLErrors.h"

#include <cerrno>

OSErr FLErrnoToOSErr(int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return noErr;
    case ENOENT:
    case ELOOP:
        return fnfErr;
    case ENOTDIR:
        return dirNFErr;
    case EEXIST:
        return dupFNErr;
    case EACCES:
    case EPERM:
        return afpAccessDenied;
    case EROFS:
        return wPrErr;
    case ENOSPC:
    case EDQUOT:
        return dskFulErr;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    case ENAMETOOLONG:
        return errFSNameTooLong;
    case EISDIR:
        return notAFileErr;
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
        return fBsyErr;
    case EXDEV:
        return badMovErr;
    case EINVAL:
        return paramErr;
    case EFBIG:
    case EOVERFLOW:
        return fileBoundsErr;
    case ENOMEM:
        return memFullErr;
    // On Linux EOPNOTSUPP has the same value, so this case covers it; a second label would not
    // compile.
    case ENOTSUP:
        return errFSOperationNotSupported;
    case EBADF:
        return rfNumErr;
    default:
        return ioErr;
    }
}
