#pragma once
// The amount a stack demo runs a sale for. The demo hands the reader the text
// as typed and prints it on the slip, so only a plain amount passes: digits,
// optionally a point and one or two digits, above zero ("12", "7.5", "0.01"),
// with at most 10 digits before the point, as many as a reader's amount field
// (twelve digits of fen) holds. Signs, blanks, exponents, "1.", ".5", "0.00"
// and "1.005" are refused.

#include <string>
#include <string_view>

namespace demo {

// "" for such an amount, else why not, in one line that names the option:
// "--amount abc: not an amount above zero ...".
std::string amountRefusal(std::string_view text);

}  // namespace demo
