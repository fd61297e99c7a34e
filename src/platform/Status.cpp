/*
 * Translates errno values into status codes, and status codes into English text, through two
 * separate switches. Both end in a general answer, so an unknown value still gives a usable
 * result. A new code needs a case in each: without the first its errno arrives as B_ERROR, without
 * the second it shows the default text.
 */
#include "platform/Status.h"

#include <cerrno>
#include <cstring>

status_t StatusFromErrno(int err)
{
    switch (err) {
    case 0: return B_OK;
    case ENOENT: return B_ENTRY_NOT_FOUND;
    case EEXIST: return B_FILE_EXISTS;
    case EBUSY: return B_BUSY;
    case EINVAL: return B_BAD_VALUE;
    case ENOMEM: return B_NO_MEMORY;
    case EBADF: return B_FILE_ERROR;
    case ENAMETOOLONG: return B_NAME_TOO_LONG;
    case ELOOP: return B_LINK_LIMIT;
    case ENOTDIR: return B_NOT_A_DIRECTORY;
    case ENOTEMPTY: return B_DIRECTORY_NOT_EMPTY;
    // A full disk and an exhausted quota share one code, so callers cannot tell them apart.
    case ENOSPC:
    case EDQUOT: return B_DEVICE_FULL;
    case EROFS: return B_READ_ONLY_DEVICE;
    case EISDIR: return B_IS_A_DIRECTORY;
    case EPERM: return B_NOT_ALLOWED;
    case EACCES: return B_PERMISSION_DENIED;
    case EIO: return B_IO_ERROR;
    case EXDEV: return B_CROSS_DEVICE_LINK;
    default: return B_ERROR;
    }
}

// Returns string literals: the pointer stays valid and must not be freed.
const char* StatusText(status_t status)
{
    switch (status) {
    case B_OK: return "No error";
    case B_ENTRY_NOT_FOUND: return "No such file or folder";
    case B_FILE_EXISTS: return "The entry already exists";
    case B_BUSY: return "The device or resource is busy";
    case B_BAD_VALUE: return "Invalid argument";
    case B_NO_MEMORY: return "Not enough memory";
    case B_FILE_ERROR: return "Bad file";
    case B_NAME_TOO_LONG: return "The name is too long";
    case B_LINK_LIMIT: return "Too many levels of symbolic links";
    case B_NOT_A_DIRECTORY: return "Not a folder";
    case B_DIRECTORY_NOT_EMPTY: return "The folder is not empty";
    case B_DEVICE_FULL: return "No space left on the device";
    case B_READ_ONLY_DEVICE: return "The file system is read-only";
    case B_IS_A_DIRECTORY: return "Is a folder";
    case B_NOT_ALLOWED: return "Operation not permitted";
    case B_PERMISSION_DENIED: return "Permission denied";
    case B_IO_ERROR: return "Input/output error";
    case B_CROSS_DEVICE_LINK: return "The entry is on another volume";
    // B_ERROR lands here, and so does B_NO_INIT, which has no text of its own.
    default: return "Some unspecific error";
    }
}
