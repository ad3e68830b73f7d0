// The profile text format: parsing, writing back and editing in memory.
#include <algorithm>
#include <cstdint>

#include "platform/core/text.h"
#include "platform/files/profile.h"

namespace profile {
namespace {

constexpr std::string_view PROFILE_BLANKS = " \t";

// The result is a view into s, not a copy, so it lives only as long as the text behind s. For "
// ab " first is 2 and last is 3, giving a length of 3 - 2 + 1 = 2.
std::string_view trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(PROFILE_BLANKS);
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(PROFILE_BLANKS);
    return s.substr(first, last - first + 1);
}

bool isComment(std::string_view trimmed)
{
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// Values are trimmed when read, and a value wrapped in double quotes loses
// them; so a value with outer blanks or quotes is written quoted to come back
// unchanged.
std::string unquote(std::string_view value)
{
    // The size test leaves a lone quote character alone: it is front and back at once, and size -
    // 2 would wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::string quoteForWriting(std::string_view value)
{
    // A value that already has a quote at both ends gets a second pair, because unquote() takes
    // off just the outer one. A quote at one end only does not call for it.
    const bool needsQuotes =
        !value.empty() && (PROFILE_BLANKS.find(value.front()) != std::string_view::npos ||
                           PROFILE_BLANKS.find(value.back()) != std::string_view::npos ||
                           (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
    if (!needsQuotes)
        return std::string(value);
    return "\"" + std::string(value) + "\"";
}

bool hasLineBreakOrNul(std::string_view s)
{
    // The explicit length makes NUL one of the characters searched for; a view built from the bare
    // literal would end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Accepts only names that parse() reads back unchanged. A "]" inside, for example, would make the
// header a broken one, and the keys below it would be dropped on the next load.
bool storableSectionName(std::string_view name)
{
    return !name.empty() && trim(name) == name && name.find(']') == std::string_view::npos &&
           !hasLineBreakOrNul(name) && isValidUtf8(name);
}

// Each test rules out a line that parse() would misread. Key "a=b" with value "c" would be written
// "a=b=c" and come back as key "a" with value "b=c"; a leading "[" would turn the line into a
// header.
bool storableKey(std::string_view key)
{
    return !key.empty() && trim(key) == key && key.find('=') == std::string_view::npos &&
           key.front() != '[' && !isComment(key) && !hasLineBreakOrNul(key) && isValidUtf8(key);
}

// A comment has an empty key as well, but its text sits in value, so it does not count as blank.
bool isBlank(const Line &l)
{
    return l.key.empty() && trim(l.value).empty();
}

Section *findSection(Document &doc, std::string_view name)
{
    // The nameless section with the top comments is skipped, so an empty name finds nothing. The
    // pointer goes stale once sections are added, removed or reordered.
    for (Section &s : doc.sections)
        if (!s.name.empty() && equalsIgnoringAsciiCase(s.name, name))
            return &s;
    return nullptr;
}

const Section *findSection(const Document &doc, std::string_view name)
{
    return findSection(const_cast<Document &>(doc), name);
}

} // namespace

// The lead byte gives the length and the top bits, and each further byte adds six. E2 82 AC starts
// as 2, becomes 0x82 and then 0x20AC, which is not below 0x800 and so passes as three bytes. Empty
// text is valid.
bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<uint8_t>(text[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto t = static_cast<uint8_t>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        static constexpr uint32_t MIN_FOR_LENGTH[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the minimum of 0x80 for two bytes, and is refused.
        if (cp < MIN_FOR_LENGTH[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

Document parse(std::string_view text)
{
    Document doc;
    doc.sections.push_back(Section{}); // comments before the first section
    // Left in place, the byte order mark would hide a header on the first line. It is not kept, so
    // serialize() writes none.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    // While this is set, key lines are dropped until the next readable header; comments and blank
    // lines still go to the section before.
    bool inBrokenSection = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        // A stray carriage return or NUL inside a line could not be written
        // back as it was read.
        const std::string_view t = trim(line);
        if (line.size() > PROFILE_LINE_LIMIT || hasLineBreakOrNul(line) || !isValidUtf8(line)) {
            // An unreadable header still ends the section above: the keys
            // below it are not that section's.
            if (!t.empty() && t.front() == '[')
                inBrokenSection = true;
            continue;
        }
        // The line is kept whole, indentation included, under an empty key, so that serialize()
        // can write it back as it was.
        if (t.empty() || isComment(t)) {
            doc.sections.back().lines.push_back(Line{{}, std::string(line)});
            continue;
        }
        if (t.front() == '[') {
            // For "[ab]" the length is 4 - 1 - 1 = 2. A lone "[" gives an empty name and counts as
            // broken.
            const std::string_view name = trim(t.substr(1, t.size() - 1 - (t.back() == ']')));
            inBrokenSection =
                t.back() != ']' || name.empty() || name.find(']') != std::string_view::npos;
            if (inBrokenSection)
                continue;
            // A repeated header continues the first section of that name, as
            // lookups only ever see the first.
            if (Section *existing = findSection(doc, name)) {
                // Keys are always added to the last section, so the existing one moves to the end:
                // A, B, C followed by a second [A] becomes B, C, A, and a save writes them in that
                // order.
                std::rotate(doc.sections.begin() + (existing - doc.sections.data()),
                            doc.sections.begin() + (existing - doc.sections.data()) + 1,
                            doc.sections.end());
            } else {
                doc.sections.push_back(Section{std::string(name), {}});
            }
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos || inBrokenSection || doc.sections.back().name.empty())
            continue;
        const std::string_view key = trim(t.substr(0, eq));
        if (key.empty())
            continue;
        doc.sections.back().lines.push_back(
            Line{std::string(key), unquote(trim(t.substr(eq + 1)))});
    }
    return doc;
}

std::string serialize(const Document &doc)
{
    std::string out;
    for (const Section &s : doc.sections) {
        if (!s.name.empty())
            out += "[" + s.name + "]\n";
        for (const Line &l : s.lines) {
            if (l.key.empty())
                out += l.value;
            else
                out += l.key + "=" + quoteForWriting(l.value);
            out += '\n';
        }
    }
    return out;
}

const std::string *findValue(const Document &doc, std::string_view section, std::string_view key)
{
    const Section *s = findSection(doc, section);
    if (!s)
        return nullptr;
    // Of duplicate keys the first wins, the same one setValue() changes. The pointer returned is
    // good only until the document changes.
    for (const Line &l : s->lines)
        if (!l.key.empty() && equalsIgnoringAsciiCase(l.key, key))
            return &l.value;
    return nullptr;
}

bool setValue(Document &doc, std::string_view section, std::string_view key, std::string_view value)
{
    // All checks come before the first change, so a refused write leaves the document as it was.
    // The length counts the "=" and any quotes added, since parse() skips a line over the limit.
    if (!storableSectionName(section) || !storableKey(key) || hasLineBreakOrNul(value) ||
        !isValidUtf8(value) ||
        key.size() + 1 + quoteForWriting(value).size() > PROFILE_LINE_LIMIT ||
        section.size() + 2 > PROFILE_LINE_LIMIT)
        return false;

    Section *s = findSection(doc, section);
    if (!s) {
        // Sections are set apart by a blank line, which leaves with them.
        if (doc.sections.empty())
            doc.sections.push_back(Section{});
        Section &last = doc.sections.back();
        // In an empty document the separator would only put a blank line at the top of the file.
        const bool emptyDocument =
            doc.sections.size() == 1 && last.name.empty() && last.lines.empty();
        if (!emptyDocument && (last.lines.empty() || !isBlank(last.lines.back())))
            last.lines.push_back(Line{});
        doc.sections.push_back(Section{std::string(section), {}});
        // push_back may move the sections in memory, so s is taken after it.
        s = &doc.sections.back();
    }
    for (Line &l : s->lines) {
        if (!l.key.empty() && equalsIgnoringAsciiCase(l.key, key)) {
            l.value = std::string(value);
            return true;
        }
    }
    // New keys go after the last key line, before the blank that ends the
    // section.
    auto at = s->lines.end();
    // Only blank lines are stepped over; a comment at the end of the section stays above the new
    // key.
    while (at != s->lines.begin() && isBlank(*std::prev(at)))
        --at;
    s->lines.insert(at, Line{std::string(key), std::string(value)});
    return true;
}

// Removes every line with this key; if only the first went, a duplicate below it would become the
// value.
void deleteKey(Document &doc, std::string_view section, std::string_view key)
{
    if (Section *s = findSection(doc, section))
        std::erase_if(s->lines, [&](const Line &l) {
            return !l.key.empty() && equalsIgnoringAsciiCase(l.key, key);
        });
}

// Comments and blank lines inside the section go with it. The nameless section is never removed.
void deleteSection(Document &doc, std::string_view section)
{
    std::erase_if(doc.sections, [&](const Section &s) {
        return !s.name.empty() && equalsIgnoringAsciiCase(s.name, section);
    });
}

std::vector<std::string> sectionNames(const Document &doc)
{
    std::vector<std::string> names;
    for (const Section &s : doc.sections)
        if (!s.name.empty())
            names.push_back(s.name);
    return names;
}

std::vector<std::string> keyNames(const Document &doc, std::string_view section)
{
    std::vector<std::string> names;
    if (const Section *s = findSection(doc, section))
        for (const Line &l : s->lines)
            if (!l.key.empty())
                names.push_back(l.key);
    return names;
}

} // namespace profile
