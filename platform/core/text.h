// Byte-level text helpers that need no locale and no library: where a UTF-8
// text may be cut, and case folding of ASCII letters only. Every other byte,
// including each byte of a multi-byte character, is left as it is, so the
// results do not depend on the user's locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr bool isUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// How many bytes the character that starts with lead claims: 1 for ASCII and
// for a byte that cannot start a sequence.
constexpr size_t utf8SequenceLength(char lead)
{
    const auto c = static_cast<unsigned char>(lead);
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// The longest prefix of text of at most limit bytes that does not end inside
// a character. Only a sequence that really spans the limit is backed over: a
// stray continuation byte (a name in another encoding, a damaged file) counts
// as a character of its own, so such text is cut at the limit instead of
// losing everything back to the last ASCII byte.
constexpr size_t utf8PrefixLength(std::string_view text, size_t limit)
{
    if (limit >= text.size())
        return text.size();
    if (!isUtf8Continuation(text[limit]))
        return limit;
    // A character has at most three continuation bytes after its first one.
    constexpr size_t MAX_CONTINUATION_BYTES = 3;
    for (size_t back = 1; back <= MAX_CONTINUATION_BYTES && back <= limit; ++back) {
        const size_t start = limit - back;
        if (!isUtf8Continuation(text[start]))
            return utf8SequenceLength(text[start]) > back ? start : limit;
    }
    return limit;
}

constexpr char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiUpper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = asciiUpper(c);
    return out;
}

inline std::string asciiLower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = asciiLower(c);
    return out;
}

// Equal but for the case of ASCII letters; what a case-insensitive lookup of
// UTF-8 text can promise without locale tables.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}
