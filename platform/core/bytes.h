// Little-endian numbers in byte buffers (RIFF chunks, wave formats, socket
// frames), read byte by byte so that neither the host's order nor the
// buffer's alignment matters. The caller checks that the bytes are there.
#pragma once

#include <cstdint>

constexpr uint16_t readLe16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint32_t readLe32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
