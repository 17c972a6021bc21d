// What a state block must look like before the framework's parser sees it, and the
// parameter values a restored tree may hand on: a host, a session file or a damaged
// disk can deliver any bytes, and the framework's XML parser and strings are not made
// for hostile text (invalid UTF-8 corrupts its strings, deep nesting overflows its
// recursive parser).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <optional>

namespace TesselState
{
// The names in a state's tree, made once: a name made from text is looked up in the
// framework's shared pool, under a lock, every time.
extern const juce::Identifier rootType;      // "OrloTessel"
extern const juce::Identifier parameterType; // "PARAM"
extern const juce::Identifier idKey;         // "id"
extern const juce::Identifier valueKey;      // "value"

// The largest XML text a state can hold: 30 parameters and 8 full gesture lanes take
// about 150 kB.
constexpr std::size_t maxXmlBytes = 1 << 20;

// Element depth of a state: the root and its "PARAM" children.
constexpr int maxDepth = 2;

// True when the block is framed as a state (magic number, length) and its XML text is
// one this plug-in can have written: valid UTF-8 (up to a terminating zero byte), at
// most maxXmlBytes, no markup declarations, comments or CDATA, no character reference
// to a character XML does not allow, at most maxDepth levels of elements. Anything else
// is refused before it is parsed.
bool isPlausibleBlock(const void* data, int sizeInBytes) noexcept;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool isValidUtf8(const char* text, std::size_t bytes) noexcept;

// The framework's LV2 state string is "<bytes>.<base-64 digits>"; its wrapper allocates
// whatever byte count the text announces. The length of the text when it is one this
// plug-in can have written (a count of at most a state block's size, as many digits as
// that count takes, digits of the framework's alphabet only), else nothing. The text
// must end with a zero byte within announcedBytes or within reach of the largest state.
std::optional<std::size_t> lv2StateTextLength(const char* text, std::size_t announcedBytes) noexcept;

// The number the text up to end starts with (after ASCII white space and a '+'): a decimal
// number, "inf" or "nan", read the same in every locale (unlike strtod) and without the
// framework reader's integer overflow on a long exponent. Returns the end of the number, or
// nothing when there is none or it lies beyond double's range.
const char* readNumber(const char* text, const char* end, double& value) noexcept;

// Puts each "PARAM" child's value into its parameter's legal range, in the text the
// framework itself writes: a value that does not read as a finite number becomes the
// parameter's default, an out-of-range one its nearest legal value, a legal one not in the
// framework's own form that form. Children of any other type are removed. A restored state
// then saves back exactly what the parameters hold.
void makeParameterValuesLegal(juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters);
} // namespace TesselState
