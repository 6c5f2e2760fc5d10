#pragma once
// Where a line of text may break: one rule for every place that lays text out
// (labels, text views, web pages). Spaces are a break chance wherever they
// stand; Chinese, Japanese and Korean text may also break between any two of
// its characters, except that closing punctuation never starts a line and
// opening punctuation never ends one.

namespace platform::graphics {

// Chinese, Japanese and Korean characters and full-width forms.
bool isIdeographic(char32_t c);

// Closing punctuation (Chinese, full-width and ASCII): never starts a line.
bool neverStartsALine(char32_t c);

// Opening brackets and quotes: never end a line.
bool neverEndsALine(char32_t c);

// Whether a line may break between two adjacent characters, neither of them
// a space: beside an ideograph, unless punctuation holds the two together.
bool mayBreakBetween(char32_t before, char32_t after);

}  // namespace platform::graphics
