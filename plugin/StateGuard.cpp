#include "StateGuard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace TesselState
{
const juce::Identifier rootType("OrloTessel");
const juce::Identifier parameterType("PARAM");
const juce::Identifier idKey("id");
const juce::Identifier valueKey("value");

namespace
{
constexpr std::uint32_t magicNumber = 0x21324356; // the framework's XML-in-binary mark
constexpr int headerBytes = 8;                    // magic number, text length

std::uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A character reference at text[i] ("&#9;", "&#x41;") that names a character XML allows:
// tab, line feed, carriage return or a code point from U+0020 up, no surrogate, at most
// U+10FFFF. Anything else would put a character into the parsed text that no UTF-8 holds.
bool isAllowedReference(const char* text, std::size_t bytes, std::size_t i) noexcept
{
    std::size_t j = i + 2;
    const bool hex = j < bytes && text[j] == 'x';
    if (hex)
        ++j;
    std::uint32_t cp = 0;
    std::size_t digits = 0;
    for (; j < bytes && text[j] != ';'; ++j, ++digits)
    {
        const char d = text[j];
        int v = -1;
        if (d >= '0' && d <= '9')
            v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
            v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
            v = d - 'A' + 10;
        if (v < 0 || digits >= 8)
            return false;
        cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t>(v);
    }
    if (j >= bytes || digits == 0)
        return false;
    const bool space = cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return space || (cp >= 0x20 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF);
}

// Element nesting and the markup the state never holds, in one pass over the text:
// declarations, comments, CDATA and DOCTYPE ("<!"), processing instructions once the root
// has begun, character references to characters XML does not allow, unterminated tags and
// unbalanced closing tags.
bool hasPlausibleMarkup(const char* text, std::size_t bytes) noexcept
{
    int depth = 0;
    bool rootSeen = false;
    std::size_t i = 0;
    while (i < bytes)
    {
        const char c = text[i];
        if (c == '&' && i + 1 < bytes && text[i + 1] == '#' && !isAllowedReference(text, bytes, i))
            return false;
        if (c != '<')
        {
            ++i;
            continue;
        }
        if (i + 1 >= bytes)
            return false;
        const char next = text[i + 1];
        if (next == '!')
            return false;
        if (next == '?')
        {
            // Only before the root element (the framework's parser loops for ever on one inside it).
            if (depth > 0 || rootSeen)
                return false;
            const char* end = static_cast<const char*>(memmem(text + i + 2, bytes - i - 2, "?>", 2));
            if (end == nullptr)
                return false;
            i = static_cast<std::size_t>(end - text) + 2;
            continue;
        }
        const bool closing = next == '/';
        if (!closing && ++depth > maxDepth)
            return false;
        rootSeen = true;
        // To the tag's end, over quoted attribute values (which may hold '>').
        char quote = 0;
        std::size_t j = i + 1;
        for (; j < bytes; ++j)
        {
            const char t = text[j];
            if (quote != 0)
            {
                if (t == quote)
                    quote = 0;
                else if (t == '&' && j + 1 < bytes && text[j + 1] == '#' && !isAllowedReference(text, bytes, j))
                    return false;
            }
            else if (t == '"' || t == '\'')
                quote = t;
            else if (t == '<')
                return false;
            else if (t == '>')
                break;
        }
        if (j >= bytes)
            return false;
        if (closing || text[j - 1] == '/')
            if (--depth < 0)
                return false;
        i = j + 1;
    }
    return depth == 0;
}

// The framework's text for a float parameter value in the tree.
juce::var treeValue(float value)
{
    return juce::var(static_cast<double>(value));
}

// The text read as a finite number when it is one from end to end (white space around it
// aside).
bool readFinite(const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    const char* start = trimmed.toRawUTF8();
    const char* end = start + trimmed.getNumBytesAsUTF8();
    return start != end && readNumber(start, end, value) == end && std::isfinite(value);
}

// True when the text is a number in the form the framework writes: an optional minus, digits,
// an optional fraction, an optional exponent of at most three digits. Only such a text is
// kept in the tree as it is, for the framework's own number reader (which overflows an int on
// a long exponent) reads it.
bool isPlainNumber(const char* p) noexcept
{
    const auto digits = [&p]
    {
        const char* start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        return p - start;
    };
    if (*p == '-')
        ++p;
    if (digits() == 0)
        return false;
    if (*p == '.')
    {
        ++p;
        if (digits() == 0)
            return false;
    }
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        const auto exponentDigits = digits();
        if (exponentDigits == 0 || exponentDigits > 3)
            return false;
    }
    return *p == 0;
}
} // namespace

const char* readNumber(const char* text, const char* end, double& value) noexcept
{
    const char* p = text;
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    if (p != end && *p == '+' && end - p > 1 && p[1] != '-')
        ++p;
    const auto [stop, error] = std::from_chars(p, end, value);
    return error == std::errc() ? stop : nullptr;
}

bool isValidUtf8(const char* text, std::size_t bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < bytes)
    {
        const unsigned char lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            extra = 1;
            cp = lead & 0x1Fu;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            cp = lead & 0x0Fu;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            cp = lead & 0x07u;
        }
        else
            return false; // a continuation byte, an overlong two-byte lead or beyond U+10FFFF
        if (bytes - i <= static_cast<std::size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char cont = p[i + static_cast<std::size_t>(k)];
            if ((cont & 0xC0u) != 0x80u)
                return false;
            cp = (cp << 6) | (cont & 0x3Fu);
        }
        const std::uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

bool isPlausibleBlock(const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (littleEndian32(bytes) != magicNumber)
        return false;
    const std::uint32_t announced = littleEndian32(bytes + 4);
    if (announced == 0 || announced > maxXmlBytes)
        return false;
    // The framework reads the smaller of the announced length and what follows the header,
    // up to a terminating zero byte.
    const char* text = reinterpret_cast<const char*>(bytes + headerBytes);
    auto length = std::min<std::size_t>(announced, static_cast<std::size_t>(sizeInBytes - headerBytes));
    if (const void* zero = std::memchr(text, 0, length))
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
    return isValidUtf8(text, length) && hasPlausibleMarkup(text, length);
}

std::optional<std::size_t> lv2StateTextLength(const char* text, std::size_t announcedBytes) noexcept
{
    constexpr std::size_t maxBlockBytes = headerBytes + maxXmlBytes + 1;
    constexpr std::size_t maxTextBytes = 16 + (maxBlockBytes * 8 + 5) / 6;
    if (text == nullptr || announcedBytes == 0)
        return std::nullopt;
    const std::size_t bound = std::min(announcedBytes, maxTextBytes + 1);
    const std::size_t length = strnlen(text, bound);
    if (length > maxTextBytes)
        return std::nullopt;

    std::size_t i = 0;
    std::size_t count = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        count = count * 10 + static_cast<std::size_t>(text[i] - '0');
        if (count > maxBlockBytes)
            return std::nullopt;
    }
    if (i == 0 || i >= length || text[i] != '.')
        return std::nullopt;
    if (length - i - 1 != (count * 8 + 5) / 6)
        return std::nullopt;
    for (std::size_t j = i + 1; j < length; ++j)
    {
        const char c = text[j];
        const bool digit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+';
        if (!digit)
            return std::nullopt;
    }
    return length;
}

void makeParameterValuesLegal(juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    // The state holds nothing but "PARAM" children, and the framework reads the value of
    // any child whose id names a parameter.
    for (int i = state.getNumChildren(); --i >= 0;)
        if (!state.getChild(i).hasType(parameterType))
            state.removeChild(i, nullptr);
    for (auto child : state)
    {
        auto* parameter = parameters.getParameter(child.getProperty(idKey).toString());
        const auto* text = child.getPropertyPointer(valueKey);
        if (parameter == nullptr || text == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        double read = 0.0;
        if (!readFinite(text->toString(), read))
        {
            child.setProperty(valueKey, treeValue(range.convertFrom0to1(parameter->getDefaultValue())), nullptr);
            continue;
        }
        const auto value = static_cast<float>(std::clamp(read, -1.0e30, 1.0e30));
        const float legal = range.snapToLegalValue(value);
        // A value the framework wrote is already legal: its text stays as it is, byte for byte.
        const float tolerance = range.interval > 0.0f ? range.interval * 1.0e-4f : 0.0f;
        if (value >= range.start && value <= range.end && std::fabs(legal - value) <= tolerance &&
            isPlainNumber(text->toString().toRawUTF8()))
            continue;
        child.setProperty(valueKey, treeValue(legal), nullptr);
    }
}
} // namespace TesselState
