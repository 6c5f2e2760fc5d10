/*
 * Checks the error kinds and the shared error stack. Each kind carries a domain naming its
 * exception, a default code, and user info holding the exception and a call stack. Kinds are real
 * subclasses, so a family can be tested with dynamic_pointer_cast. The stack is shared by all
 * threads and bounded by kCapacity. lastError and pop take entries out, so reading an error also
 * consumes it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "platform/foundation/lifecycle.h"

namespace {

TEST(NLExceptionErrorTest, ClassesGiveTheirDomainAndDefaultCode) {
  struct Case {
    std::shared_ptr<NLExceptionError> error;
    std::string domain;
    int64_t code;
  } cases[] = {
      {NLExceptionError::errorWithReason("r"), "NLException", -100},
      {NLNullPointerError::errorWithReason("r"), "NLNullPointerException", -100},
      {NLNotSupportedConnTypeError::errorWithReason("r"), "NLNotSupportedConnTypeException", -100},
      {NLDeviceRTError::errorWithReason("r"), "NLDeviceRTException", -100},
      {NLProcessTimeoutError::errorWithReason("r"), "NLProcessTimeoutException", -101},
      {NLDeviceOutofLineError::errorWithReason("r"), "NLDeviceOutofLineException", -102},
      {NLDeviceInvokeError::errorWithReason("r"), "NLDeviceInvokeException", -103},
      {NLEmvTransferError::errorWithReason("r"), "NLEmvTransferException", -107},
      {NLDeviceInvokeCanceledError::errorWithReason("r"), "NLDeviceInvokeCanceledException", -9001},
      {NLDeviceRTError::errorWithCode(-106, "r"), "NLDeviceRTException", -106},
  };
  // The last case shows that errorWithCode replaces only the code, while the domain still comes
  // from the class.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->domain, c.domain);
    EXPECT_EQ(c.error->code, c.code);
    // userInfo holds exactly these two keys, in this order.
    EXPECT_EQ(c.error->userInfo.keys(),
              (std::vector<std::string>{"NLErrorExceptionInfo", "NLErrorCallStackSymbolsInfo"}));
    ASSERT_NE(c.error->exception(), nullptr);
    EXPECT_EQ(c.error->exception()->name(), c.domain);
    EXPECT_EQ(c.error->reason(), "r");
  }
  // Kinds are real subclasses.
  std::shared_ptr<NLError> timeout = NLProcessTimeoutError::errorWithCode(7, "reader time-out");
  // The time-out kind derives from NLDeviceRTError but not from NLDeviceInvokeError.
  EXPECT_NE(std::dynamic_pointer_cast<NLDeviceRTError>(timeout), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<NLDeviceInvokeError>(timeout), nullptr);
}

class NLExceptionErrorStackTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }
  NLExceptionErrorStack& stack = NLExceptionErrorStack::sharedInstance();
};

TEST_F(NLExceptionErrorStackTest, LastErrorEmptiesAndPopTakesOne) {
  auto a = NLExceptionError::errorWithReason("A");
  auto b = NLExceptionError::errorWithReason("B");
  stack.push(a);
  stack.push(b);
  // lastError returns the newest entry and empties the whole stack, not just that one entry.
  EXPECT_EQ(stack.lastError(), b);
  EXPECT_TRUE(stack.errors().empty());
  EXPECT_EQ(stack.lastError(), nullptr);

  stack.push(a);
  stack.push(b);
  stack.push(b);
  EXPECT_EQ(stack.pop(), b);  // every occurrence of b goes
  EXPECT_EQ(stack.errors(), (std::vector<std::shared_ptr<NLExceptionError>>{a}));
  stack.clearAll();
  EXPECT_EQ(stack.pop(), nullptr);
}

TEST_F(NLExceptionErrorStackTest, KeepsOnlyTheNewestEntriesUnderConcurrentPushes) {
  auto marker = NLExceptionError::errorWithReason("newest");
  std::vector<std::thread> threads;
  // Four threads push 800 errors in all, and the marker makes 801 pushes. The stack must end at
  // exactly kCapacity, with the newest entry last.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) stack.push(NLExceptionError::errorWithReason("x"));
    });
  }
  for (auto& t : threads) t.join();
  stack.push(marker);
  EXPECT_EQ(stack.errors().size(), NLExceptionErrorStack::kCapacity);
  EXPECT_EQ(stack.errors().back(), marker);
}

TEST(NLErrorCodeTest, TextsOfTheRecordStoreCodes) {
  // Codes with no entry in the table give an empty string rather than a fallback text.
  EXPECT_EQ(NLErrorCode::getErrorCodeDesc(-8000), "file system error");
  EXPECT_EQ(NLErrorCode::getErrorCodeDesc(-7995), "unkown error");
  EXPECT_EQ(NLErrorCode::getErrorCodeDesc(-7994), "");
  EXPECT_EQ(NLErrorCode::getErrorCodeDesc(0), "");
}

}  // namespace
