// Feeds arbitrary bytes to the decoder of the frames other programs send to
// a running instance. A frame is accepted whole or not at all, never reaches
// past the bytes it was given, and one accepted encodes back to the bytes it
// took; a name in it holds no NUL.
// AddressSanitizer catches any read outside the input and any leak.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/instance/instance.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's length, so a read one byte past it is
    // caught even when the fuzzer's own buffer is larger.
    const std::vector<uint8_t> bytes(data, data + size);
    size_t consumed = 0;
    bool malformed = false;
    const std::optional<instance::Request> r =
        instance::decodeRequest(std::span<const uint8_t>(bytes), &consumed, &malformed);
    if (!r) {
        check(consumed == 0);
        return 0;
    }
    check(!malformed);
    check(consumed >= instance::FRAME_HEADER_SIZE && consumed <= size);
    check(r->payload.size() <= instance::MAX_PAYLOAD);
    check(consumed == instance::FRAME_HEADER_SIZE + r->payload.size());
    check(r->payload.find('\0') == std::string::npos);

    const std::vector<uint8_t> again = instance::encodeRequest(*r);
    check(again.size() == consumed && std::equal(again.begin(), again.end(), bytes.begin()));

    // The same frame one byte short is never taken for a whole one.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(consumed - 1));
    size_t cutConsumed = 1;
    bool cutMalformed = false;
    check(!instance::decodeRequest(std::span<const uint8_t>(cut), &cutConsumed, &cutMalformed));
    check(cutConsumed == 0);
    return 0;
}
