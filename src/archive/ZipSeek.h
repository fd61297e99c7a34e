// The seek of minizip's file functions over a position kept in memory, for the
// packer's buffered writer and the extractor's buffered reader.
#pragma once
#include <ioapi.h>

#include <cstdint>

// Moves `*pos` as minizip asks (from the start, the current place or `end`);
// 0, or -1 for an origin it does not know.
inline long SeekPosition(uint64_t* pos, uint64_t end, uint64_t offset, int origin)
{
    if (origin == ZLIB_FILEFUNC_SEEK_SET)
        *pos = offset;
    else if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        *pos += offset;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        *pos = end + offset;
    else
        return -1;
    return 0;
}
