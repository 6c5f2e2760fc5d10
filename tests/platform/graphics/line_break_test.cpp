#include "platform/graphics/line_break.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::graphics {
namespace {

// The one rule labels and web pages break lines by: beside a Chinese
// character, unless a closer would start the next line or an opener end this one.
TEST(LineBreak, MayBreakBetweenTwoCharacters) {
  struct Case {
    char32_t before, after;
    bool mayBreak;
  } cases[] = {
      {U'交', U'易', true},   {U'交', U'a', true},    {U'a', U'交', true},
      {U'a', U'b', false},    {U'1', U'2', false},    {U'交', U'，', false},
      {U'交', U'。', false},  {U'交', U'」', false},  {U'交', U'）', false},
      {U'交', U'…', false},   {U'交', U'%', false},   {U'交', U'!', false},
      {U'「', U'交', false},  {U'（', U'交', false},  {U'《', U'交', false},
      {U'“', U'交', false},   {U'(', U'交', false},   {U'。', U'交', true},
      {U'」', U'「', true},   {U'한', U'글', true},   {U'Ａ', U'Ｂ', true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mayBreakBetween(c.before, c.after), c.mayBreak)
        << "U+" << std::hex << static_cast<unsigned>(c.before) << " U+" << static_cast<unsigned>(c.after);
}

}  // namespace
}  // namespace platform::graphics
