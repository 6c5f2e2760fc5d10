#include <gtest/gtest.h>

#include "app/util/QVCardNumber.h"

namespace {

TEST(QVCardNumberTest, LongNumbersKeepFirstSixAndLastFourShortOnesOnlyTheLastFour) {
  const struct {
    const char* number;
    const char* shown;
  } cases[] = {
      {"6222021234567890", "622202*****7890"},
      {"62220212345", "622202*****2345"},  // 11: the first length with a head
      {"6222021234", "*****1234"},         // 10
      {"1234567", "*****4567"},            // 7 would show every digit with its head
      {"123456", "*****3456"},
      {"12345", ""},
      {"", ""},
      {"卡号１２３４５６７８９０１", "卡号１２３４*****８９０１"},  // counted in characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(QVCardNumber::masked(c.number), c.shown) << c.number;
}

}  // namespace
