// The profile text format: parsing, writing back and editing in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

bool needsQuotes(std::string_view value)
{
    return !value.empty() && (PROFILE_BLANKS.find(value.front()) != std::string_view::npos ||
                              PROFILE_BLANKS.find(value.back()) != std::string_view::npos ||
                              (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
}

size_t writtenSize(std::string_view value)
{
    return value.size() + (needsQuotes(value) ? 2 : 0);
}

void appendForWriting(std::string &out, std::string_view value)
{
    const bool quoted = needsQuotes(value);
    if (quoted)
        out += '"';
    out += value;
    if (quoted)
        out += '"';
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

bool isBlank(std::string_view line)
{
    return trim(line).empty();
}

// A stored key line starts with its key, which is never blank, a comment
// mark or a bracket; every other stored line is a blank or a comment, kept as
// it stood, or the header.
bool isKeyLine(std::string_view line)
{
    return !line.empty() && PROFILE_BLANKS.find(line.front()) == std::string_view::npos &&
           !isComment(line);
}

// Where the last of the lines from `first` on starts (each line ending in
// '\n'); npos when there is none.
size_t lastLineStart(std::string_view text, size_t first)
{
    if (text.size() <= first)
        return std::string_view::npos;
    const size_t before = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : text.npos;
    return before == text.npos || before + 1 < first ? first : before + 1;
}

size_t bodyStart(const Section &s)
{
    return s.text.find('\n') + 1;
}

std::string_view sectionName(const Section &s)
{
    return std::string_view(s.text).substr(1, bodyStart(s) - 3);
}

// Calls visit(line, start) for each line of the section below its header,
// the line without its '\n', until it returns false.
template <typename Visit> void forEachLine(const Section &s, Visit visit)
{
    const std::string_view text = s.text;
    for (size_t at = bodyStart(s); at < text.size();) {
        const size_t end = text.find('\n', at);
        if (!visit(text.substr(at, end - at), at))
            return;
        at = end + 1;
    }
}

// The key of a stored key line; empty for any other line.
std::string_view keyOf(std::string_view line)
{
    return isKeyLine(line) ? line.substr(0, line.find('=')) : std::string_view();
}

constexpr uint32_t EMPTY_SLOT = UINT32_MAX;
constexpr size_t MIN_INDEX_SIZE = 16;

uint64_t nameHash(std::string_view name)
{
    uint64_t h = 0xcbf29ce484222325u; // FNV-1a
    for (const char c : name) {
        h ^= static_cast<uint8_t>(asciiLower(c));
        h *= 0x100000001b3u;
    }
    return h;
}

void indexInsert(Document &doc, uint32_t number)
{
    const size_t mask = doc.index.size() - 1;
    size_t slot = nameHash(sectionName(doc.sections[number])) & mask;
    while (doc.index[slot] != EMPTY_SLOT)
        slot = (slot + 1) & mask;
    doc.index[slot] = number;
}

void rebuildIndex(Document &doc)
{
    size_t size = MIN_INDEX_SIZE;
    while (size < 2 * doc.sections.size())
        size *= 2;
    doc.index.assign(size, EMPTY_SLOT);
    for (size_t i = 0; i < doc.sections.size(); ++i)
        indexInsert(doc, static_cast<uint32_t>(i));
}

// Appends a section with its index entry, the index grown when it would be
// more than half full.
void addSection(Document &doc, std::string_view name)
{
    doc.sections.push_back(Section{"[" + std::string(name) + "]\n"});
    if (2 * doc.sections.size() > doc.index.size())
        rebuildIndex(doc);
    else
        indexInsert(doc, static_cast<uint32_t>(doc.sections.size() - 1));
}

std::optional<size_t> findSectionNumber(const Document &doc, std::string_view name)
{
    if (doc.index.empty())
        return std::nullopt;
    const size_t mask = doc.index.size() - 1;
    for (size_t slot = nameHash(name) & mask; doc.index[slot] != EMPTY_SLOT;
         slot = (slot + 1) & mask) {
        const uint32_t number = doc.index[slot];
        if (equalsIgnoringAsciiCase(sectionName(doc.sections[number]), name))
            return number;
    }
    return std::nullopt;
}

Section *findSection(Document &doc, std::string_view name)
{
    const std::optional<size_t> number = findSectionNumber(doc, name);
    return number ? &doc.sections[*number] : nullptr;
}

const Section *findSection(const Document &doc, std::string_view name)
{
    const std::optional<size_t> number = findSectionNumber(doc, name);
    return number ? &doc.sections[*number] : nullptr;
}

// Where the first line of key starts in s, or npos.
size_t findKeyLine(const Section &s, std::string_view key)
{
    size_t found = std::string::npos;
    forEachLine(s, [&](std::string_view line, size_t at) {
        const std::string_view k = keyOf(line);
        if (k.empty() || !equalsIgnoringAsciiCase(k, key))
            return true;
        found = at;
        return false;
    });
    return found;
}

// A repeated header continues the first section of that name, as lookups
// only ever see one, and the section then stands where its last header
// stood: sections are put in the order of their last headers.
void orderByLastHeader(Document &doc, const std::vector<uint32_t> &lastHeader)
{
    std::vector<uint32_t> order(doc.sections.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return lastHeader[a] < lastHeader[b]; });
    std::vector<Section> sorted;
    sorted.reserve(doc.sections.size());
    for (const uint32_t i : order)
        sorted.push_back(std::move(doc.sections[i]));
    doc.sections = std::move(sorted);
    rebuildIndex(doc);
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
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    // The section the lines go to; none before the first header.
    std::optional<size_t> current;
    const auto target = [&]() -> std::string & {
        return current ? doc.sections[*current].text : doc.preamble;
    };
    std::vector<uint32_t> lastHeader; // per section, the number of its last header
    uint32_t headers = 0;
    bool repeated = false;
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
        if (t.empty() || isComment(t)) {
            std::string &to = target();
            to += line;
            to += '\n';
            continue;
        }
        if (t.front() == '[') {
            const std::string_view name = trim(t.substr(1, t.size() - 1 - (t.back() == ']')));
            inBrokenSection =
                t.back() != ']' || name.empty() || name.find(']') != std::string_view::npos;
            if (inBrokenSection)
                continue;
            if (const std::optional<size_t> existing = findSectionNumber(doc, name)) {
                repeated = repeated || *existing + 1 != doc.sections.size();
                current = *existing;
                lastHeader[*existing] = headers++;
            } else {
                addSection(doc, name);
                current = doc.sections.size() - 1;
                lastHeader.push_back(headers++);
            }
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos || inBrokenSection || !current)
            continue;
        const std::string_view key = trim(t.substr(0, eq));
        if (key.empty())
            continue;
        std::string &to = target();
        to += key;
        to += '=';
        appendForWriting(to, unquote(trim(t.substr(eq + 1))));
        to += '\n';
    }
    if (repeated)
        orderByLastHeader(doc, lastHeader);
    return doc;
}

std::string serialize(const Document &doc)
{
    size_t size = doc.preamble.size();
    for (const Section &s : doc.sections)
        size += s.text.size();
    std::string out;
    out.reserve(size);
    out += doc.preamble;
    for (const Section &s : doc.sections)
        out += s.text;
    return out;
}

std::optional<std::string_view> findValue(const Document &doc, std::string_view section,
                                          std::string_view key)
{
    const Section *s = findSection(doc, section);
    if (!s)
        return std::nullopt;
    const size_t at = findKeyLine(*s, key);
    if (at == std::string::npos)
        return std::nullopt;
    const std::string_view text = s->text;
    const size_t end = text.find('\n', at);
    const size_t eq = text.find('=', at);
    return unquote(text.substr(eq + 1, end - eq - 1));
}

bool setValue(Document &doc, std::string_view section, std::string_view key, std::string_view value)
{
    if (!storableSectionName(section) || !storableKey(key) || hasLineBreakOrNul(value) ||
        !isValidUtf8(value) || key.size() + 1 + writtenSize(value) > PROFILE_LINE_LIMIT ||
        section.size() + 2 > PROFILE_LINE_LIMIT)
        return false;

    Section *s = findSection(doc, section);
    if (!s) {
        // Sections are set apart by a blank line, which leaves with them.
        const bool emptyDocument = doc.sections.empty() && doc.preamble.empty();
        std::string &last = doc.sections.empty() ? doc.preamble : doc.sections.back().text;
        const size_t lastLine =
            lastLineStart(last, doc.sections.empty() ? 0 : bodyStart(doc.sections.back()));
        const bool endsInBlank =
            lastLine != std::string::npos &&
            isBlank(std::string_view(last).substr(lastLine, last.size() - 1 - lastLine));
        if (!emptyDocument && !endsInBlank)
            last += '\n';
        addSection(doc, section);
        s = &doc.sections.back();
    }
    std::string &text = s->text;
    if (const size_t at = findKeyLine(*s, key); at != std::string::npos) {
        const size_t eq = text.find('=', at);
        std::string written;
        appendForWriting(written, value);
        text.replace(eq + 1, text.find('\n', at) - eq - 1, written);
        return true;
    }
    // New keys go after the last line that is not blank, before the blanks
    // that end the section.
    const size_t first = bodyStart(*s);
    size_t at = text.size();
    for (;;) {
        const size_t lineStart = lastLineStart(std::string_view(text).substr(0, at), first);
        if (lineStart == std::string::npos ||
            !isBlank(std::string_view(text).substr(lineStart, at - 1 - lineStart)))
            break;
        at = lineStart;
    }
    std::string line(key);
    line += '=';
    appendForWriting(line, value);
    line += '\n';
    text.insert(at, line);
    return true;
}

void deleteKey(Document &doc, std::string_view section, std::string_view key)
{
    Section *s = findSection(doc, section);
    if (!s || findKeyLine(*s, key) == std::string::npos)
        return;
    std::string kept(s->text.substr(0, bodyStart(*s)));
    forEachLine(*s, [&](std::string_view line, size_t) {
        const std::string_view k = keyOf(line);
        if (k.empty() || !equalsIgnoringAsciiCase(k, key)) {
            kept += line;
            kept += '\n';
        }
        return true;
    });
    s->text = std::move(kept);
}

void deleteSection(Document &doc, std::string_view section)
{
    const std::optional<size_t> number = findSectionNumber(doc, section);
    if (!number)
        return;
    doc.sections.erase(doc.sections.begin() + static_cast<std::ptrdiff_t>(*number));
    rebuildIndex(doc);
}

void forEachSectionName(const Document &doc, const NameVisitor &visit)
{
    for (const Section &s : doc.sections)
        if (!visit(sectionName(s)))
            return;
}

void forEachKeyName(const Document &doc, std::string_view section, const NameVisitor &visit)
{
    const Section *s = findSection(doc, section);
    if (!s)
        return;
    forEachLine(*s, [&](std::string_view line, size_t) {
        const std::string_view k = keyOf(line);
        return k.empty() || visit(k);
    });
}

std::vector<std::string> sectionNames(const Document &doc)
{
    std::vector<std::string> names;
    forEachSectionName(doc, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
    return names;
}

std::vector<std::string> keyNames(const Document &doc, std::string_view section)
{
    std::vector<std::string> names;
    forEachKeyName(doc, section, [&](std::string_view key) {
        names.emplace_back(key);
        return true;
    });
    return names;
}

} // namespace profile
