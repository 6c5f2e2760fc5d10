#pragma once
// Where a line of text may break: one rule for every place that lays text out
// (labels, text views, web pages). A line breaks after a space, never before
// one: the space stays at the end of the line it ends, however many there are,
// and a line never starts with one (the ideographic space included).
// Chinese, Japanese and Korean text may also break between any two of its
// characters. Either way, closing punctuation, a sign that follows a number
// ("%", "％") and a mark that cannot start a line ("々") never start a line,
// and opening punctuation and a currency sign that precedes its number ("$",
// "¥", "￥") never end one.

namespace platform::graphics {

// The spaces a line breaks after: space, tab and the ideographic space.
bool isBlank(char32_t c);

// Chinese, Japanese and Korean characters and full-width forms.
bool isIdeographic(char32_t c);

// Closing punctuation (Chinese, full-width and ASCII), percent signs and
// iteration marks: never start a line.
bool neverStartsALine(char32_t c);

// Opening brackets and quotes, and currency signs written before the amount:
// never end a line.
bool neverEndsALine(char32_t c);

// Whether a line may break between two adjacent characters: after a space,
// or beside an ideograph, unless punctuation or a sign holds the two together.
bool mayBreakBetween(char32_t before, char32_t after);

// Whether two adjacent characters stay on one line even where a word too long
// for the line is cut: a space and what stands before it, and the pairs
// punctuation or a sign holds together.
bool staysTogether(char32_t before, char32_t after);

}  // namespace platform::graphics
