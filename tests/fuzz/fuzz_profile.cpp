// Feeds arbitrary bytes to the settings file parser. What it keeps must be
// valid text that writes out and reads back unchanged, and an edit of what
// was read must never make a document that reads back differently.
// AddressSanitizer catches any read outside the input and any leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/profile.h"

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
    const std::vector<char> bytes(data, data + size);
    const std::string_view text(bytes.data(), bytes.size());

    profile::Document doc = profile::parse(text);
    const std::string once = profile::serialize(doc);
    check(profile::isValidUtf8(once));
    check(profile::serialize(profile::parse(once)) == once);

    // Every name read is found again, as the cached API looks it up.
    for (const std::string &section : profile::sectionNames(doc))
        for (const std::string &key : profile::keyNames(doc, section))
            check(profile::findValue(doc, section, key).has_value());

    // The input's own tail as a value, under the first section's name: a
    // refused edit changes nothing, an accepted one reads back as written.
    const std::vector<std::string> sections = profile::sectionNames(doc);
    const std::string section = sections.empty() ? "S" : sections.front();
    const std::string_view value = text.substr(text.size() / 2);
    if (profile::setValue(doc, section, "Fuzz", value)) {
        const profile::Document back = profile::parse(profile::serialize(doc));
        const std::optional<std::string_view> read = profile::findValue(back, section, "Fuzz");
        check(read && *read == value);
    } else {
        check(profile::serialize(doc) == once);
    }
    profile::deleteSection(doc, section);
    check(!profile::findValue(doc, section, "Fuzz").has_value());
    return 0;
}
