#include "platform/graphics/line_break.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::graphics {
namespace {

// The one rule labels and web pages break lines by: after a space, or beside
// a Chinese character, unless a closer or a sign after a number would start
// the next line, or an opener or a currency sign before a number end this one.
// Where no break is allowed, a word too long for its line is still cut between
// two characters, but never between those the rule holds together.
TEST(LineBreak, WhereALineMayBreakBetweenTwoCharacters) {
  enum Break { yes, onlyCut, never };
  struct Case {
    char32_t before, after;
    Break expected;
  } cases[] = {
      {U'交', U'易', yes},       {U'交', U'a', yes},        {U'a', U'交', yes},
      {U'a', U'b', onlyCut},     {U'1', U'2', onlyCut},     {U'交', U'，', never},
      {U'交', U'。', never},     {U'交', U'」', never},     {U'交', U'）', never},
      {U'交', U'…', never},      {U'交', U'%', never},      {U'交', U'!', never},
      {U'「', U'交', never},     {U'（', U'交', never},     {U'《', U'交', never},
      {U'“', U'交', never},      {U'(', U'交', never},      {U'。', U'交', yes},
      {U'」', U'「', yes},       {U'한', U'글', yes},       {U'Ａ', U'Ｂ', yes},
      {U' ', U'a', yes},         {U'　', U'交', yes},       {U'a', U' ', never},
      {U' ', U'。', never},      {U' ', U'%', never},
      // A currency sign stays with the number after it, a percent sign with
      // the number before it.
      {U'￥', U'1', never},      {U'$', U'1', never},       {U'¥', U'1', never},
      {U'5', U'％', never},
      // No line starts with the ideographic space (it ends the line before,
      // as every space does) or with the iteration mark.
      {U'交', U'　', never},     {U'人', U'々', never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.before) << " U+"
                                    << static_cast<unsigned>(c.after));
    EXPECT_EQ(mayBreakBetween(c.before, c.after), c.expected == yes);
    EXPECT_EQ(staysTogether(c.before, c.after), c.expected == never);
  }
}

}  // namespace
}  // namespace platform::graphics
