// The card read with PIN and slip printing: the bytes that go out, how lines
// become packages, and how the reader's replies release the next package.

#include <gtest/gtest.h>

#include "readers/ostrel/ostrel_print_job.h"
#include "readers/ostrel/transactioninfo.h"
#include "tests/readers/ostrel/ostrel_link_support.h"

namespace ostrel_test {
namespace {

// 2026-01-01 08:00:00 UTC.
const platform::Date kEightOClock{1767225600.0 + 8 * 3600};

// Builds a print line of exactly `bytes` characters: two attribute characters, then 'x' filler.
// Callers pass at least 2.
std::string line(size_t bytes, char attribute = '0') {
  return std::string{attribute, '0'} + std::string(bytes - 2, 'x');
}

// The packet inside an 'M' frame.
Bytes packetOf(const Bytes& frame) { return Bytes(frame.begin() + 3, frame.end() - 1); }

// Opens the simulated module before each test. The module is released before the base fixture's
// teardown runs.
class OstrelCardReadTest : public OstrelStackTest {
 protected:
  void SetUp() override {
    OstrelStackTest::SetUp();
    module = std::make_unique<Module>();
    ASSERT_EQ(open(module->device->identifier()), 0);
  }
  void TearDown() override {
    module.reset();
    OstrelStackTest::TearDown();
  }
  std::unique_ptr<Module> module;
};

// A Transactioninfo made with no arguments takes its date and time from the fake wall clock. A
// transaction number of eight digits is kept as "9F4104" followed by the digits, but getString
// leaves it out. The shorter "1" leaves the number empty.
TEST_F(OstrelCardReadTest, TransactionDataDefaultsToNow) {
  clock->setWallClock(kEightOClock);
  Transactioninfo info;
  EXPECT_EQ(H(info.getString()), H("13 9A 03 26 01 01 9F 21 03 08 00 00 9C 01 00 5F 2A 02 01 56"));
  info.setTransactionNum("00000001");
  EXPECT_EQ(info.transactionNum(), "9F410400000001");
  EXPECT_EQ(info.getString().substr(0, 2), "13");  // the number does not travel
  info.setTransactionNum("1");
  EXPECT_EQ(info.transactionNum(), "");
}

TEST_F(OstrelCardReadTest, CardReadRequestCarriesAmountTimeAndTransactionData) {
  const Bytes ctrl = H("00 00 00 00"), cash = ascii("1.00");
  clock->setWallClock(kEightOClock);
  Transactioninfo info;
  // The 60 appears in the packet as 0x3C. After the request's fields come the transaction data
  // string and a closing 00.
  manager()->stat_RezOvodur(1, 1, 2, 3, ctrl, {}, cash, {}, 60, info);
  ASSERT_TRUE(framesReach(*module, 1));
  EXPECT_EQ(packetOf(module->frames().back()),
            cat({H("00 02 A0 3C 00 2A 01 00 00 00 00 20 26 01 01 08 00 00 01 02 03 00 04 31 2E 30 30"),
                 H("13 9A 03 26 01 01 9F 21 03 08 00 00 9C 01 00 5F 2A 02 01 56"), H("00")}));

  // A card read answers at the reader's time-out plus 5 s at the latest.
  ASSERT_TRUE(drive("a delegate call", [&] { return !delegate->lines().empty(); }, 70s));
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:-3"});
}

TEST(OstrelPrintJob, LinesBecomePackages) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<size_t> packageSizes;
  };
  // A line costs one attribute byte, one length byte and its text, so line(100) costs 100 bytes.
  // Each package adds one leading byte. For example, two such lines make 201 bytes, and a third
  // line starts a new package. "No line" still yields one 1-byte package, and two full lines are
  // followed by an empty 1-byte package.
  const Case cases[] = {
      {"no line", {}, {1}},
      {"three lines of 100 bytes", {line(100), line(100), line(100)}, {201, 101}},
      {"two lines of 100 bytes close the first package", {line(100), line(100)}, {201, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto built = OstrelPrintJob::build(c.lines);
    ASSERT_TRUE(std::holds_alternative<std::vector<Bytes>>(built));
    std::vector<size_t> sizes;
    for (const auto& p : std::get<std::vector<Bytes>>(built)) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.packageSizes);
  }
  auto one = OstrelPrintJob::build({"12ABC", "00打印"});
  ASSERT_TRUE(std::holds_alternative<std::vector<Bytes>>(one));
  // The first two characters, "12", become the attribute byte 0x12. Then come the length 03 and
  // the text; the second line's text is encoded as GB18030.
  EXPECT_EQ(std::get<std::vector<Bytes>>(one).front(), H("02 12 03 41 42 43 00 04 B4 F2 D3 A1"));  // GB18030

  struct Refusal {
    const char* what;
    std::vector<std::string> lines;
    int result;
  };
  // Only the text after each attribute counts toward the limit: seven line(200) give 7 × 198
  // bytes, and line(117) adds 115, which makes 1501. A malformed line answers -1, and too much
  // text answers -4.
  const Refusal refusals[] = {
      {"a line over 200 bytes", {line(201)}, -1},
      {"a line without its attribute", {"0"}, -1},
      {"1501 bytes of text", {line(200), line(200), line(200), line(200), line(200), line(200), line(200), line(117)},
       -4},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto built = OstrelPrintJob::build(r.lines);
    ASSERT_TRUE(std::holds_alternative<int>(built));
    EXPECT_EQ(std::get<int>(built), r.result);
  }
  // 1500 bytes of text are printed.
  EXPECT_TRUE(std::holds_alternative<std::vector<Bytes>>(OstrelPrintJob::build(
      {line(200), line(200), line(200), line(200), line(200), line(200), line(200), line(116)})));
}

// rmPrint3 sends one package. rmPrint2 with five 100-byte lines sends packages of two, two and one
// lines, 2 being the copy count.
TEST_F(OstrelCardReadTest, APrintJobSendsItsFirstPackageAndTheReaderAsksForTheRest) {
  EXPECT_EQ(manager()->rmPrint3({"00Total"}, 1, 0), 0);
  ASSERT_TRUE(framesReach(*module, 1));
  EXPECT_EQ(module->frames().back(), H("4D 00 10 00 0B 01 19 00 0A 11 01 01 00 05 54 6F 74 61 6C 12"));

  // Five lines of 100 bytes: three packages.
  const std::vector<std::string> lines(5, line(100));
  EXPECT_EQ(manager()->rmPrint2(lines, 2), 0);
  ASSERT_TRUE(framesReach(*module, 2));
  // Byte 6 of the packet holds the package number in its high nibble and the package count in its
  // low nibble.
  EXPECT_EQ(packetOf(module->frames().back())[6], 0x13);  // package 1 of 3
  EXPECT_EQ(packetOf(module->frames().back())[7], 2);     // copies

  delegate->clear();
  // A reply whose data names package 2 releases package 2. The delegate hears nothing until the
  // last package is answered.
  module->reply(replyFrame(0x0B, 0x01, 0x00, H("23")));
  ASSERT_TRUE(framesReach(*module, 3));
  EXPECT_EQ(packetOf(module->frames().back())[6], 0x23);  // package 2 of 3
  runFor(200ms);
  EXPECT_TRUE(delegate->lines().empty());

  module->reply(replyFrame(0x0B, 0x01, 0x00, H("33")));
  ASSERT_TRUE(framesReach(*module, 4));
  EXPECT_EQ(packetOf(module->frames().back())[6], 0x33);  // package 3, the last
  ASSERT_TRUE(drive("a delegate call", [&] { return !delegate->lines().empty(); }, 1s));
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});

  // A package the job does not hold: the reply reaches the delegate, nothing goes out.
  delegate->clear();
  module->reply(replyFrame(0x0B, 0x01, 0x00, H("45")));
  ASSERT_TRUE(drive("a delegate call", [&] { return !delegate->lines().empty(); }, 1s));
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});
  EXPECT_EQ(module->frames().size(), 4u);
}

// Every refusal makes rmPrint2 return -1. Only too much text also reaches the delegate, as -4, and
// no frame goes out in any case.
TEST_F(OstrelCardReadTest, RefusedPrintJobsSendNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"too much text", std::vector<std::string>(8, line(200)), {"dataArrive:-4"}},
      {"a line too long", {line(201)}, {}},
      {"a line without its attribute", {"1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate->clear();
    EXPECT_EQ(manager()->rmPrint2(c.lines, 1), -1);
    EXPECT_EQ(delegate->lines(), c.calls);
  }
  runFor(1s);
  EXPECT_TRUE(module->frames().empty());
}

}  // namespace
}  // namespace ostrel_test
