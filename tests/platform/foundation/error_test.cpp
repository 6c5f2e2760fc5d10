#include "platform/foundation/error.h"

#include <gtest/gtest.h>

#include <algorithm>

using platform::Dictionary;
using platform::Error;
using platform::Exception;

namespace {

// Each helper keeps one frame of its own: not inlined, and the call is not in
// tail position.
__attribute__((noinline)) std::vector<std::string> captureHere(int skip) {
  auto stack = platform::captureCallStack(skip);
  asm volatile("" ::: "memory");
  return stack;
}

__attribute__((noinline)) Exception makeException() {
  Exception e("DemoException", "demo reason", Dictionary{{"k", 1}});
  asm volatile("" ::: "memory");
  return e;
}

bool sameTail(const std::vector<std::string>& a, size_t fromA, const std::vector<std::string>& b,
              size_t fromB) {
  return a.size() - fromA == b.size() - fromB && std::equal(a.begin() + fromA, a.end(), b.begin() + fromB);
}

}  // namespace

TEST(Error, DescriptionFromUserInfoOrDomainAndCode) {
  Error described = Error::withDescription("QVErrorDomain", -1, "网络连接失败");
  EXPECT_EQ(described.localizedDescription(), "网络连接失败");
  EXPECT_EQ(described.userInfo.get(platform::kLocalizedDescriptionKey), platform::Value("网络连接失败"));
  EXPECT_EQ(described, Error::withDescription("QVErrorDomain", -1, "网络连接失败"));
  EXPECT_FALSE(described == Error::withDescription("QVErrorDomain", -2, "网络连接失败"));

  EXPECT_EQ(Error("platform.posix", 2).localizedDescription(), "platform.posix error 2");
  // A description that is not text does not count.
  EXPECT_EQ(Error("d", -101, Dictionary{{"NSLocalizedDescription", 5}}).localizedDescription(),
            "d error -101");
}

TEST(Error, CallStackSkipsExactlyTheRequestedFrames) {
  auto all = captureHere(0);      // [captureHere, this test, its callers...]
  auto skipped = captureHere(1);  // [this test, its callers...]
  ASSERT_GE(all.size(), 3u);
  EXPECT_TRUE(sameTail(all, 2, skipped, 1));
  for (const auto& frame : all) EXPECT_FALSE(frame.empty());
  // The outermost frames come from the C library's start-up, by name.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const std::string& f) { return f.find("libc.so") != std::string::npos; }));
}

TEST(Error, ExceptionCarriesNameReasonInfoAndTheStackWhereItWasMade) {
  auto reference = captureHere(0);  // same depth as makeException's frame
  try {
    throw makeException();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "DemoException");
    EXPECT_EQ(e.reason(), "demo reason");
    EXPECT_STREQ(e.what(), "demo reason");
    EXPECT_EQ(e.userInfo().get("k"), platform::Value(1));
    // Innermost frame is makeException itself, not the constructor or the capture.
    EXPECT_TRUE(sameTail(e.callStackSymbols(), 2, reference, 2));
  }
}
