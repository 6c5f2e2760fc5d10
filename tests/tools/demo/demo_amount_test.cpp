// The amount a stack demo hands its reader as typed and prints on the slip:
// a plain one above zero with at most two decimals passes, any other text is
// refused with the option named.

#include "tools/demo/demo_amount.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoAmount, APlainAmountAboveZeroWithAtMostTwoDecimalsPasses) {
  for (const char* amount : {"1", "7.5", "12.30", "0.01", "9999999999.99"}) {
    EXPECT_EQ(demo::amountRefusal(amount), "") << amount;
  }
  for (const char* text : {"", "abc", "-5", "+5", " 5", "1.005", "0", "0.00", "1.", ".5", "1e3", "1,00", "1.2.3",
                           "12345678901"}) {
    EXPECT_EQ(demo::amountRefusal(text).rfind(std::string("--amount ") + text + ": not an amount", 0), 0u)
        << "'" << text << "'";
  }
}

}  // namespace
