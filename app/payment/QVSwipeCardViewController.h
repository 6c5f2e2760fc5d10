#pragma once
// The one screen through which every card payment reads a card: the sale
// (type 0), the balance inquiry (type 1) and the void of an earlier sale
// (type 2). It shows the amount and the card number of the current read. On
// the ME-series path the commit hands the read to the delegate and empties
// the screen's; on the ZiriZav and Ostrel paths the screen sends it itself.
// There a sale's or void's read stays after a refusal or a request that never
// left, for another try, and goes once the trade went through or may have (no
// answer that states its outcome, or an approval without the order it made).
// A balance inquiry moves no money: its read stays, whatever the answer. Main
// thread only.
//
// It never shows a card number in full (format4n4, the reader's mask).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/QVSwipeResult.h"
#include "app/payment/QVPaymentDelegates.h"
#include "app/payment/QVTradeVoidScreens.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

class QVPayResponse;
class QVAC0001QueryResponse;
class QVBlockAlertView;
class QVOstrelListener;
struct QVOstrelRecord;

// What the swipe screen takes from one reply of the Ostrel stack, copied out
// of the stack's record during its call (the record is valid only then):
// every byte count clamped to its field, texts by value.
struct QVOstrelReply {
  int stackStatus = 0;  // the stack's: 0 a record, -1 bad format, -2 no jack, -3 time-out, -4 too long
  bool hasRecord = false;
  int status = 0;  // the record's: 0 success, else the reader's result code
  std::string psamHex;  // lower-case hex of the PSAM number ("" when none)
  std::string pan;      // the card number text, up to its zero byte
  std::string trackHex, pinHex, field55Hex, csnHex, cardTypeHex;
  // A print answer that asks for a package of the slip (the stack sends the
  // last one on such an answer and still hands it on): the slip is not out yet.
  bool asksForPrintPackage = false;

  static QVOstrelReply copy(const QVOstrelRecord* record, int stackStatus);
};

class QVSwipeCardViewController : public QVViewController,
                                  public QVSwipeCardScreen,
                                  public QVHandwritingViewControllerDelegate {
 public:
  static constexpr uint64_t kSaleType = 0;
  static constexpr uint64_t kBalanceType = 1;
  // How long a read survives a refused request.
  static constexpr double kDropDelay = 30;
  // A swipe tapped while the reader is still being linked.
  static constexpr const char* kLinkingText = "刷卡器连接中，请稍候";

  // ---- QVSwipeCardScreen
  // Stores the three values and lays the screen out for the type.
  void prepareWithType(uint64_t type, const std::string& amount,
                       std::weak_ptr<QVSwipeCardViewControllerDelegate> delegate) override;
  uint64_t type() const override { return type_; }
  // The commit under way ends; the drop of the read is (re)scheduled
  // kDropDelay seconds from now.
  void handleTradeFailed() override;
  // The commit under way ends.
  void handleTradeSucceeded() override;
  // A commit is under way, from the tap to the answer of its request (the
  // reader's MAC and the delegate's request on the ME-series path, the
  // screen's own request on the others): another commit is ignored, so one
  // read is never sent twice.
  bool isCommitting() const { return committing_; }

  // The reader families, told by the reader's name.
  enum class Family { ME, ZiriZav, Ostrel };
  Family family() const;
  const std::string& name() const { return name_; }
  const std::string& uuid() const { return uuid_; }

  // At every appearance a reader is connected again; at every disappearance
  // a ZiriZav reader is let go.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Connects a reader and decides its family from its name.
  void getLinkTheTermation();

  // Actions: start a card read; commit the read (an ME-series read goes to
  // the delegate with its MAC; a ZiriZav read is sent from here).
  void didSwipeCard(const std::shared_ptr<Object>& sender);
  void didCommit(const std::shared_ptr<Object>& sender);

  // The track message of a read for the family: ME stripe track 2,
  // "FFFFFFFF", track 3; ME chip track 2; ZiriZav stripe the encrypted
  // tracks 2 and 3; ZiriZav chip the read's own; "" for another card type.
  static std::string trackMessage(const QVSwipeResult& read, Family family);
  // What the reader's MAC covers: track message, PIN block, merchant number,
  // KSN, sequence number, amount ("" for a balance inquiry).
  static std::string macInput(const QVSwipeResult& read, const std::string& trackMsg, const std::string& merchantNo,
                              const std::string& sequenceNo, const std::string& amount);

  // Records where a ZiriZav sale took place: the map service's address of
  // the stored location and a backend "GeoPoint" of the order.
  static void comitLocation(const std::string& orderId);

  // ---- the Ostrel reader
  // A reply of the Ostrel stack, on main: toasts, the card read, the print's end.
  void handleOstrelReply(const QVOstrelReply& reply);
  // The stack lost the reader (its onError), on main: a message, the read
  // dropped, and a print under way ends in the print-failure choice. While a
  // trade whose slip prints is with the server, the choice that follows its
  // approval is the only message. The loading toast goes, but not while a
  // trade or its slip data is with the server: the reply takes it away.
  void ostrelLinkLost(int64_t code);
  // The stack's onTimeout, on main: "通行超时" when the command was this
  // screen's own and still waited for its answer; else nothing.
  void ostrelTimedOut();
  // Field 55 without the tags the server must not get, each element written
  // again as tag, BER length ("0f", "8182", "820101") and value.
  static std::string rebuiltField55(const std::string& field55Hex);
  // The slip's lines for the reader's printer (chip form when F55 is set).
  static std::vector<std::string> slipLines(const QVAC0001QueryResponse& slip);
  // The slip text of a trade or card type code; "" for an unknown one.
  static std::string gettransType(const std::string& code);
  // The text of a reader result code; nullopt for the codes that show none.
  static std::optional<std::string> resultCodeText(int code);
  // Prints the slip of the last Ostrel trade on the reader.
  void print();
  // The print-failure alert's buttons: 0 print again, 1 sign on the phone.
  void printFailureAlertClicked(int index);
  const QVSwipeResult& ostrelRead() const { return ostrelRead_; }
  bool ostrelReadFilled() const { return ostrelReadFilled_; }
  bool isPrinting() const { return isPrintfSuccess_; }
  const std::shared_ptr<QVPayResponse>& ostrelResult() const { return result_; }

  // The card field emptied and the read dropped.
  void internalHandleTradeFailed();
  // The card read of every family dropped at once (a pending drop cancelled):
  // its trade went through, or may have, and it must not be sent again.
  void dropCardRead();
  // Whether a drop of the read is scheduled.
  bool dropPending() const { return dropPending_; }

  // The amount text as prepared (void: "<amount>,<order id>").
  const std::string& amount() const { return amount_; }
  // The amount of the trade: the part before the first comma.
  std::string tradeAmount() const;
  // The void's order id: the part after the first comma ("" without one).
  std::string voidOrderId() const;
  std::shared_ptr<QVSwipeCardViewControllerDelegate> delegate() const { return delegate_.lock(); }
  const std::optional<QVSwipeResult>& swipeResult() const { return swipeResult_; }
  void setSwipeResult(std::optional<QVSwipeResult> r) { swipeResult_ = std::move(r); }

  // ---- texts
  // More than 7 characters: the first 4, six "*" and the last 4; shorter
  // texts unchanged.
  static std::string format4n4(const std::string& text);
  static std::string stringWithString(const std::string& text, int64_t times);
  static std::string formatDateString(int64_t value);

  // Unused here: the slip takes the signature.
  void handwritingViewController(QVHandwritingViewController&, const platform::graphics::Image&) override {}

  // ---- outlets
  std::shared_ptr<platform::ui::View> swipeContainerView() const { return swipeContainerView_.lock(); }
  void setSwipeContainerView(std::weak_ptr<platform::ui::View> v) { swipeContainerView_ = std::move(v); }
  std::shared_ptr<platform::ui::View> amountContainerView() const { return amountContainerView_.lock(); }
  void setAmountContainerView(std::weak_ptr<platform::ui::View> v) { amountContainerView_ = std::move(v); }
  std::shared_ptr<platform::ui::View> accountContainerView() const { return accountContainerView_.lock(); }
  void setAccountContainerView(std::weak_ptr<platform::ui::View> v) { accountContainerView_ = std::move(v); }
  std::shared_ptr<platform::ui::View> inquiryHintContainerView() const { return inquiryHintContainerView_.lock(); }
  void setInquiryHintContainerView(std::weak_ptr<platform::ui::View> v) { inquiryHintContainerView_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> nextStepHintLabel() const { return nextStepHintLabel_.lock(); }
  void setNextStepHintLabel(std::weak_ptr<platform::ui::Label> v) { nextStepHintLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> amountTitleLabel() const { return amountTitleLabel_.lock(); }
  void setAmountTitleLabel(std::weak_ptr<platform::ui::Label> v) { amountTitleLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> v) { amountLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::TextField> accountTextField() const { return accountTextField_.lock(); }
  void setAccountTextField(std::weak_ptr<platform::ui::TextField> v) { accountTextField_ = std::move(v); }
  std::shared_ptr<platform::ui::Button> swipeButton() const { return swipeButton_.lock(); }
  void setSwipeButton(std::weak_ptr<platform::ui::Button> v) { swipeButton_ = std::move(v); }
  std::shared_ptr<platform::ui::Button> commitButton() const { return commitButton_.lock(); }
  void setCommitButton(std::weak_ptr<platform::ui::Button> v) { commitButton_ = std::move(v); }

  KUVARO_CLASS(QVSwipeCardViewController)

 protected:
  void setAccountText(const std::string& text);
  void setCommitTitle(const std::string& title, bool labelToo);

 private:
  void layOut();
  void showConnected();
  void swipeME();
  void swipeZiriZav();
  void commitME();
  void commitZiriZav();
  // The card request of the screen's type (sale, balance, void with the trade's
  // amount) through the family's three requests, under the loading toast; a
  // refusal shows the network-error text, a good reply goes to `accepted`.
  struct CardRequests {
    std::function<void(QVSwipeResult&, QVRequestManager::Completion)> sale, balance;
    std::function<void(QVSwipeResult&, const std::string& orderId, QVRequestManager::Completion)> cancel;
  };
  void sendCardRequest(QVSwipeResult& read, const std::string& macName, const CardRequests& requests,
                       std::function<void(QVSwipeCardViewController&, const platform::Value& body)> accepted);
  void commitOstrel();
  void swipeOstrel();
  void openOstrel(uint64_t link);
  // The link `link` (its number) ended: the reader's family is known, and a
  // swipe tapped meanwhile goes on (unless the link cleared it: a cancelled
  // reader choice ends the swipe that waited for it).
  void linkEnded(uint64_t link);
  std::shared_ptr<QVOstrelListener> ostrelListener();
  void fetchSlipAndPrint();
  // The print-failure choice; a reason, when given, is told in its message.
  void showPrintFailure(const std::optional<std::string>& reason = std::nullopt);
  // A time-out (or no reader on the jack) answers a command of this screen's.
  bool ostrelTimeOutIsOwn() const;
  static std::string deviceNotConnectedText(const std::optional<platform::Error>& error);

  uint64_t type_ = kSaleType;
  std::string name_, uuid_;
  // A reader link under way (its number), and a swipe tapped meanwhile.
  uint64_t links_ = 0;
  bool linking_ = false;
  bool swipeWhenLinked_ = false;
  // The Ostrel path: the read being filled by the replies, whether the card
  // data has come, the read handed on with the last trade, its reply and
  // slip data, and the state of the reader dialogue.
  std::shared_ptr<QVOstrelListener> ostrelListener_;
  QVSwipeResult ostrelRead_;
  bool ostrelReadFilled_ = false;
  bool ostrelReadStarted_ = false;
  QVSwipeResult ostrelHandedRead_;
  std::shared_ptr<QVPayResponse> result_;
  std::shared_ptr<QVAC0001QueryResponse> resultAC_;
  bool getKsn_ = false;
  bool isPrintfSuccess_ = false;
  // The approved trade's slip data is on its way from the server.
  bool ostrelSlipFetching_ = false;
  // The stack lost the reader: the next swipe links again first.
  bool ostrelLinkLost_ = false;
  // A command this screen sent since it appeared waits for its answer.
  bool ostrelAwaiting_ = false;
  std::string amount_;
  std::weak_ptr<QVSwipeCardViewControllerDelegate> delegate_;
  std::optional<QVSwipeResult> swipeResult_;
  bool dropPending_ = false;
  bool committing_ = false;

  std::weak_ptr<platform::ui::View> swipeContainerView_, amountContainerView_, accountContainerView_,
      inquiryHintContainerView_;
  std::weak_ptr<platform::ui::Label> nextStepHintLabel_, amountTitleLabel_, amountLabel_;
  std::weak_ptr<platform::ui::TextField> accountTextField_;
  std::weak_ptr<platform::ui::Button> swipeButton_, commitButton_;
};
