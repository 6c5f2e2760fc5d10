#pragma once
// The local payment server: the trade service at "/" and the management service
// at "/boss", both on one port of 127.0.0.1, speaking the payment protocol with
// code of its own (it never links the app's client). State lives in SQLite under
// the data folder, so a sale made through it shows in its trade list and detail.
//
// Point a client at it with one base URL: trade = baseURL(), management =
// baseURL() + "/boss".
//
// Scenarios of the WeChat interfaces (by the fen of the amount):
//   .91 "W0" not supported   .92 "W1" payment failed   .93 "W2" not paid yet
//   .94 "W4" payer must confirm with a password        .95 "W5" not a payment code
//   .96 "W3" (a code no screen names)                  anything else "00"
// A micro-pay whose auth code is not 18 digits starting with "1" answers "W5".
// An order waiting for the payer answers "W2" to its first confirmation and "00"
// to the next ones. A merchant switched off for WeChat (setWeChatSupported, or
// the admin path "/sandbox/wechat?mobile=M&supported=0") gets "W0" from every
// WeChat order, confirmation and refund; its lists and details still answer.
//
// A refund answers "00" in the header's message (the code the app reads) and
// is refused for a trade that is not of today or not paid. The WeChat list and
// detail give transTime as "yyyy/MM/dd HH:mm:ss".
//
// Fault switches (setFault, or per request the header "X-Kuvaro-Fault", or the
// admin path "/sandbox/fault?kind=K&count=N"; K as the header names it). Before
// the request is acted on: "500" HTTP 500, "failure" a failure header with
// errMsg, "empty" an empty body, "slow" a slow reply (the delay goes through
// the injectable delay function; a minute at most, four waiting at once at
// most, a fifth gets "503"; a stop ends the default wait, and a request whose
// wait ends in a stop gets "503" and is not acted on). After it is acted on
// (whatever the request does: a sale stored, a withdrawal paid, a refund or a
// collection made, a WeChat order made, a password changed, a registration
// stored, an SMS code sent), its reply spoiled: "500-after" HTTP 500, "502-after" HTTP 502 Bad Gateway in
// plain text as a gateway gives it, "empty-after" HTTP 200 with an empty XML
// body, "cut-after" no reply at all, the request's connection closed. Or its
// reply changed into one that looks like an answer and is not:
// "nosucceed-after" without the header's succeed element (errCode, errMsg,
// timeStamp and the body stay), "nomessage-after" with the header's errMsg
// emptied (a WeChat reply without its result code), "nobody-after" with its
// body element emptied (the header as it was), "noorder-after" without the
// body's orderId element. Or into one that is an answer with whitespace
// around it: "padded-after" with a newline and an indent before, and a
// newline after, the texts of the header's errCode, errMsg and succeed and
// of the body's orderId and balance. Or into one that says two things:
// "twosucceed-after" with a second succeed in the header right after the
// first, saying the opposite ("true" after anything but "true"),
// "twocodes-after" with a second errMsg right after the first ("W1", or "00"
// after a "W1"), "contradict-after" with the header's succeed saying the
// opposite (the WeChat code kept: "00" under false), "oddcode-after" with
// the header's errMsg the code "Z9", which no screen knows (the succeed
// kept: under true after a payment), "oddcode-nosucceed-after" with that
// code and no succeed at all, "twoheaders-after" with a second header
// "HEADER" right after the first (header names are read without regard to
// case), a copy of it whose succeed says the opposite and whose errMsg is
// changed as "twocodes-after" changes it, "twoorders-after" with a second
// orderId in the body right after the first, naming another order (the
// first's last digit one on), "twobodies-after" with a second body "BODY"
// right after the first, a copy of it whose orderId and balance, where it has
// them, say another (the order as "twoorders-after" names it, the balance
// "0.01", or "0.02" after a "0.01"). A reply that is no XML envelope (a
// refusal in plain text, JSON), or has no such element, goes as it was. The
// other way round, "twoflags-after" changes only a JSON reply whose object
// states "flag" as an integer (the registration's answer, the merchant
// lookup's): a second "flag" at its end saying the opposite (0 after 1, else
// 1), so a reader that keeps a key's last value reads the opposite; any
// other reply goes as it was.
// Before acting, "failure-twosucceed" is the failure header of "failure",
// its succeed false followed by a second one saying true: a refusal that
// also claims success; "failure-twoheaders" is that failure header followed
// by a second header "HEADER" that approves (succeed true, errMsg "00"): a
// refusal that a header after it claims as a success. "302-after" and
// "307-after" answer a redirect instead, to the very request target as it
// came (path and query, relative, so a client follows it back to the same
// place; a fault asked for by the header is asked again by a client that
// sends the header along). Admin paths are never spoiled.
// requestsReceived counts the requests of a path as they arrive, before any
// fault, so a test can tell a request that never came from one whose reply
// was lost. connectionsAccepted counts the connections the server accepted
// since it started, those closed at once at the connection cap too.
// Admin paths under "/sandbox/" are local conveniences for the demo: "fault",
// "stats" (plain text, a line "connectionsAccepted N": the figure above, this
// request's own connection counted), "sms?mobile=M" (the SMS outbox: the last
// code sent to M),
// "merchant?mobile=M&openStatus=S", "wechat?mobile=M&supported=0|1",
// "hours?begin=9:00&end=17:00" (the withdrawal hours; both empty: none given)
// and "seed?mobile=M&cardTrades=N&weChatTrades=N&earlierDays=N&settlements=N"
// (records to page through; see SeedOptions).
//
// The same-day limit reply gives the withdrawal hours set (the whole day,
// 0:00 to 23:59, until set); trade details allow a void only for today's
// successful sales; stored signatures are served under /boss/signs/.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"

namespace sim {

struct PaymentServerOptions {
  std::filesystem::path dataDir;  // created when missing
  int port = 0;                   // 0: any free port
  // The demo merchant seeded on first start. Empty password: a random one.
  // When both are given and the merchant exists, its password is reset to it.
  std::string demoMobile = "13800138000";
  std::string demoPassword;
  // Whether an uploaded picture decodes; empty: libjpeg reads every coded
  // block of it. Once `stop` is set (the server stops) it may give up,
  // answering false. A test holds decodes under way with one of its own.
  std::function<bool(std::string_view picture, const std::atomic<bool>& stop)> pictureCheck;
};

class PaymentServer {
 public:
  // The access key the sandbox's reverse geocoder ("/geocoder/v2/") takes.
  static constexpr const char* kMapServiceKey = "KvSandboxMapKey0123456789abcdefX";
  enum class FaultKind {
    None,
    // The request is not acted on.
    Http500,
    FailureHeader,
    EmptyBody,
    Slow,
    // The request is acted on, then its reply spoiled.
    Http500AfterActing,
    Http502AfterActing,
    EmptyAfterActing,
    CutAfterActing,
    // The request is acted on, then its reply changed into one that looks
    // like an answer and is not (see above).
    NoSucceedAfterActing,
    NoMessageAfterActing,
    NoBodyAfterActing,
    NoOrderAfterActing,
    // The request is acted on, then its reply changed into one that says
    // its answer with whitespace around its texts, or says two things.
    PaddedAfterActing,
    TwoSucceedAfterActing,
    TwoCodesAfterActing,
    ContradictAfterActing,
    OddCodeAfterActing,
    OddCodeNoSucceedAfterActing,
    TwoHeadersAfterActing,
    TwoOrdersAfterActing,
    TwoBodiesAfterActing,
    TwoFlagsAfterActing,
    // The request is not acted on; the failure header of FailureHeader,
    // its succeed false followed by a second one saying true, or followed
    // by a second header that approves.
    FailureTwoSucceed,
    FailureTwoHeaders,
    Redirect302AfterActing,
    Redirect307AfterActing,
  };
  struct Fault {
    FaultKind kind = FaultKind::None;
    std::string errMsg;         // FailureHeader: the header's message
    double delaySeconds = 0;    // Slow: the delay before the normal reply
    int remaining = -1;         // requests it applies to; -1 until cleared
  };
  using DelayFunction = std::function<void(double seconds)>;

  explicit PaymentServer(PaymentServerOptions options);
  ~PaymentServer();
  PaymentServer(const PaymentServer&) = delete;
  PaymentServer& operator=(const PaymentServer&) = delete;

  // Opens the data folder (store, key pair, secret), seeds the demo merchant on
  // first start, binds 127.0.0.1 and serves on a thread of its own. The folder
  // is locked while it serves: a second server on it is refused. Hidden
  // temporary files a killed server left in it are removed.
  bool start(platform::Error* error = nullptr);
  void stop();
  bool running() const;

  int port() const;
  std::string baseURL() const;  // "http://127.0.0.1:<port>"

  struct DemoMerchant {
    std::string mobile;
    std::string merchantNo;
    std::string password;  // only when set at this start (seeded or reset), else ""
  };
  DemoMerchant demoMerchant() const;
  std::string publicKeyText() const;

  void setFault(Fault fault);
  void clearFault() { setFault(Fault{}); }
  // Replaces the delay of slow replies (default: sleep through platform::Clock).
  void setDelayFunction(DelayFunction delay);
  // The version check demands an update (downFlag 1) while set.
  void setUpdateRequired(bool required);
  // The requests of the path ("/mer/merGather.do", no query) handed to the
  // server since it was made, counted as each arrives: those a fault spoils
  // or cuts too. Not those the HTTP front refuses before they reach it (for
  // load, or a body over its limit). The first 1024 paths are counted.
  int requestsReceived(std::string_view path) const;
  // The connections the server's front accepted since it last started (after
  // a stop: those of that run), each counted as it is accepted, before any
  // request comes on it: those closed at once at the connection cap too.
  uint64_t connectionsAccepted() const;

  // The sandbox's SMS outbox: the last code sent to the mobile number, if any.
  std::optional<std::string> smsCodeFor(const std::string& mobile) const;
  bool setOpenStatus(const std::string& mobile, const std::string& openStatus);
  // Switches WeChat off ("W0" answers) or on again for the merchant of the
  // mobile number; false for an unknown merchant. Not stored: a restart turns
  // it on again.
  bool setWeChatSupported(const std::string& mobile, bool supported);
  // The daily withdrawal hours ("H:MM" texts, as the reply gives them); both
  // empty: the reply gives none. Not stored.
  void setWithdrawalHours(std::string begin, std::string end);

  // Records for a merchant to page through: card trades of today (mostly
  // sales, every tenth from the eighth a void and from the tenth a reversal),
  // WeChat trades of today (every fourth unpaid, the others paid), on each of
  // the earlier days three card trades (a sale, a void, a reversal) and two
  // WeChat trades (one paid, one refunded), and settlement records on earlier
  // days alternating pending and settled. Newest first as the lists show them.
  struct SeedOptions {
    int cardTrades = 25;
    int weChatTrades = 8;
    int earlierDays = 3;
    int settlements = 4;
  };
  static constexpr int kMaxSeedCount = 500;
  // False for an unknown merchant or a count outside 0 to kMaxSeedCount.
  bool seed(const std::string& mobile, const SeedOptions& options);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
