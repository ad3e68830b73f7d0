// Buffered multimedia file I/O with RIFF chunk navigation. The reader keeps a
// buffer of settable size (8192 bytes by default) and never reads past a
// chunk it was asked to stay in. A source is a file or, for tests and
// fuzzers, bytes in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/core/mmresult.h"

struct MmioFile;
using HMMIO = MmioFile *;
using FOURCC = uint32_t;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<uint8_t>(a)) |
           (static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24);
}

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_DENYWRITE = 0x00000020;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;

constexpr MMRESULT MMIOERR_CANNOTCLOSE = 260;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
constexpr MMRESULT MMIOERR_CANNOTSEEK = 266;
constexpr MMRESULT MMIOERR_CANNOTREAD = 267;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
constexpr MMRESULT MMIOERR_INVALIDPARAM = 268; // also a null handle

constexpr uint32_t MMIO_DEFAULTBUFFER = 8192;

// dwDataOffset is the offset just after the 8-byte chunk header. For RIFF
// and LIST chunks the form type is the first 4 bytes of those contents, so
// after a descend into one the position is dwDataOffset + 4. Every chunk of
// a RIFF file starts below 4 GiB; one whose contents would start beyond is
// not found.
struct MMCKINFO {
    FOURCC ckid = 0;
    DWORD cksize = 0;
    FOURCC fccType = 0;
    DWORD dwDataOffset = 0; // file offset of the chunk's contents
    DWORD dwFlags = 0;
};

struct MMIOINFO {
    DWORD dwFlags = 0;
    uint32_t cchBuffer = 0; // size of the I/O buffer
};

// Opens a regular file for reading. Returns nullptr when it cannot be opened
// (or is not a regular file, or flags ask for writing). The buffer is
// MMIO_DEFAULTBUFFER bytes, or info->cchBuffer when info gives a size.
[[nodiscard]] HMMIO mmioOpen(const char *path, MMIOINFO *info, DWORD flags);
// Opens bytes in memory (not copied; they must outlive the handle).
[[nodiscard]] HMMIO mmioOpenMemory(std::span<const uint8_t> bytes, DWORD flags);
MMRESULT mmioClose(HMMIO h, UINT flags);
// Returns the number of bytes read (less at the end of the source, or when the
// file shrank or was deleted since it was opened), -1 on error.
int32_t mmioRead(HMMIO h, void *buffer, int32_t count);
// origin is SEEK_SET, SEEK_CUR or SEEK_END. Returns the new position, or -1.
// Positions are 64-bit: a RIFF file may be up to 4 GiB long.
int64_t mmioSeek(HMMIO h, int64_t offset, int origin);
MMRESULT mmioGetInfo(HMMIO h, MMIOINFO *info, UINT flags);
// Changes the buffer size (the buffer argument must be null: the reader owns
// its buffer). The logical position is kept; what was buffered is dropped.
// On failure the old buffer stays. Size 0 reads straight from the source.
MMRESULT mmioSetBuffer(HMMIO h, char *buffer, int32_t size, UINT flags);
// Finds the next chunk (no flags), the chunk with ckid (MMIO_FINDCHUNK), or a
// RIFF/LIST chunk with fccType (MMIO_FINDRIFF/FINDLIST) from the current
// position, inside parent when given, and moves to its contents. Nothing
// outside the parent is read: a chunk header that does not fit before the
// parent's end is MMIOERR_CHUNKNOTFOUND.
MMRESULT mmioDescend(HMMIO h, MMCKINFO *ck, const MMCKINFO *parent, UINT flags);
// Moves past the end of the chunk and its pad byte.
MMRESULT mmioAscend(HMMIO h, MMCKINFO *ck, UINT flags);
