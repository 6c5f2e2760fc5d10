// The swipe screen's Ostrel path: the stack's reports copied on its thread
// and handled on main, the card read (key serial number first, then the read
// with PIN and amount), the Ostrel requests, and the slip printed on the
// reader with its failure choice (print again or sign on the phone).

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "app/model/QVPayResponse.h"
#include "app/model/QVUser.h"
#include "app/model/TLVParseUtils.h"
#include "app/payment/QVAmountDigits.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "app/server/QVRequestManager.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVToast.h"
#include "app/util/QVCardNumber.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/thread_checker.h"

namespace {

constexpr const char* kLogTag = "QVSwipeCardViewController";

std::string hexOf(const uint8_t* bytes, int32_t count, size_t capacity) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t n = count <= 0 ? 0 : std::min(static_cast<size_t>(count), capacity);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Hears the Ostrel stack on its thread: copies what the screen needs during
// the call and hands it to the screen on main.
class OstrelListener : public QVOstrelListener {
 public:
  explicit OstrelListener(std::weak_ptr<QVSwipeCardViewController> screen) : screen_(std::move(screen)) {}

  void dataArrive(const QVOstrelRecord* record, int status) override {
    QVOstrelReply reply = QVOstrelReply::copy(record, status);
    platform::DispatchQueue::main()->async([screen = screen_, reply = std::move(reply)] {
      if (auto s = screen.lock()) s->handleOstrelReply(reply);
    });
  }
  void onWaitingForCardSwipe() override {
    platform::log::debug(kLogTag, "等待刷卡===");
    platform::DispatchQueue::main()->async([] { QVToast::showLoadingToastWithText("刷卡中..."); });
  }
  // The link to the reader is gone (switched off, out of reach, no reader on
  // the jack): nothing more comes for the command under way. The screen
  // decides whether its loading toast goes.
  void onError(int64_t code, const std::string&) override {
    platform::DispatchQueue::main()->async([screen = screen_, code] {
      if (auto s = screen.lock()) s->ostrelLinkLost(code);
      else QVToast::hideLoadingToast();
    });
  }
  // The reader gave up waiting for the card or the PIN (its status 01), or
  // no answer came: the screen's to tell, if the command was its own.
  void onTimeout() override {
    platform::DispatchQueue::main()->async([screen = screen_] {
      if (auto s = screen.lock()) s->ostrelTimedOut();
    });
  }

 private:
  std::weak_ptr<QVSwipeCardViewController> screen_;
};

// The elements of field 55 the server must not get.
bool isDroppedTag(const std::string& tag) {
  static const char* const kDropped[] = {"50",   "4F",   "9F06", "9B",   "57",   "9F12",
                                         "5A",   "9F21", "5F24", "5F34", "9F39", "9F40"};
  for (const char* dropped : kDropped)
    if (tag == dropped) return true;
  return false;
}

std::string berLength(int64_t length) {
  char out[16];
  if (length < 128) std::snprintf(out, sizeof out, "%02llx", static_cast<unsigned long long>(length));
  else if (length < 256) std::snprintf(out, sizeof out, "81%02llx", static_cast<unsigned long long>(length));
  else std::snprintf(out, sizeof out, "82%04llx", static_cast<unsigned long long>(length & 0xFFFF));
  return out;
}

// The stack's own words for no reader on the jack (-2) and a command that
// timed out (-3), else a plain one: the link is gone either way.
const char* linkLostText(int64_t code) {
  return code == -2 ? "耳机没有插入" : code == -3 ? "通行超时" : "设备已断开连接";
}

}  // namespace

QVOstrelReply QVOstrelReply::copy(const QVOstrelRecord* record, int stackStatus) {
  QVOstrelReply reply;
  reply.stackStatus = stackStatus;
  if (!record) return reply;
  reply.hasRecord = true;
  reply.status = record->status;
  reply.psamHex = hexOf(record->psamno, record->psamnoLen, sizeof record->psamno);
  const auto* pan = record->cardPlaintext;
  reply.pan.assign(reinterpret_cast<const char*>(pan),
                   std::find(pan, pan + sizeof record->cardPlaintext, uint8_t{0}) - pan);
  reply.trackHex = hexOf(record->trackEncryption, record->trackEncryptionLen, sizeof record->trackEncryption);
  reply.pinHex = hexOf(record->pin, record->pinLen, sizeof record->pin);
  reply.field55Hex = hexOf(record->data55, record->data55Len, sizeof record->data55);
  reply.csnHex = hexOf(record->xulieData, record->xulieDataLen, sizeof record->xulieData);
  reply.cardTypeHex = hexOf(record->cardType, record->cardTypeLen, sizeof record->cardType);
  // The print answer's first data byte names the package the reader wants
  // next (high half); 0 once the slip is out.
  const bool printAnswer = record->command[0] == 0x0B && record->command[1] == 0x01 && record->status == 0;
  const size_t frameLength = std::clamp<int32_t>(record->rawFrameLen, 0, sizeof record->rawFrame);
  reply.asksForPrintPackage = printAnswer && frameLength > 10 && (record->rawFrame[9] >> 4) != 0;
  return reply;
}

std::shared_ptr<QVOstrelListener> QVSwipeCardViewController::ostrelListener() {
  if (!ostrelListener_) ostrelListener_ = std::make_shared<OstrelListener>(selfAs<QVSwipeCardViewController>());
  return ostrelListener_;
}

void QVSwipeCardViewController::openOstrel(uint64_t link) {
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  QVToast::showLoadingToastWithText("设备连接中");
  QVSwipeCardReaders::shared()->openOstrel(uuid_, 30000, ostrelListener(), [weak, link](int result) {
    QVToast::hideLoadingToast();
    auto self = weak.lock();
    if (!self) return;
    if (result != 0) {
      QVToast::showWithText("设备连接失败，请重新连接");
      // The tap that waited for the open is answered by the text; the next one links again.
      self->swipeWhenLinked_ = false;
      self->ostrelLinkLost_ = true;
    } else {
      self->showConnected();
    }
    self->linkEnded(link);
  });
}

void QVSwipeCardViewController::ostrelLinkLost(int64_t code) {
  platform::assertOnMain();
  // The loss is the answer to the command under way.
  ostrelAwaiting_ = false;
  // A read cut short starts again from the key serial number, on a link made anew.
  getKsn_ = false;
  if (!ostrelReadFilled_) ostrelReadStarted_ = false;
  ostrelLinkLost_ = true;
  // A trade with the server keeps its loading toast until the reply: the
  // screen left meanwhile would leave the reply nowhere to land (an approved
  // sale or void with no slip and no word, and a card the merchant may charge
  // again; a balance shown to nobody). The reply takes the toast away.
  if (!committing_ && !ostrelSlipFetching_) QVToast::hideLoadingToast();
  // A sale the server approved: its slip cannot print now, and the choice
  // says why (a toast would lie under it, unseen).
  if (isPrintfSuccess_) {
    isPrintfSuccess_ = false;
    showPrintFailure(linkLostText(code));
    return;
  }
  // A sale or void with the server, or approved with its slip data on the
  // way: once approved, print() gives the choice at once, saying that the
  // reader is not connected, and a toast now would lie under it, unseen. A
  // refusal's own message would take the toast away all the same.
  if ((committing_ && type_ != kBalanceType) || ostrelSlipFetching_) return;
  QVToast::showWithText(linkLostText(code));
}

void QVSwipeCardViewController::swipeOstrel() {
  if (ostrelLinkLost_) {
    ostrelLinkLost_ = false;
    swipeWhenLinked_ = true;
    getLinkTheTermation();
    return;
  }
  getKsn_ = true;
  ostrelAwaiting_ = true;
  QVSwipeCardReaders::shared()->ostrelRequestKsn();
}

bool QVSwipeCardViewController::ostrelTimeOutIsOwn() const {
  // The screen that appears takes over the stack's listener, so a time-out of
  // a command an earlier screen sent lands here; so does one of a command
  // this screen sent before the link was known lost (the loss, told already,
  // was its answer). Neither may cover what this screen shows.
  return ostrelAwaiting_ && !ostrelLinkLost_;
}

void QVSwipeCardViewController::ostrelTimedOut() {
  platform::assertOnMain();
  if (!ostrelTimeOutIsOwn()) return;
  ostrelAwaiting_ = false;
  // The read's loading toast goes, or it would block the screen for good.
  QVToast::hideLoadingToast();
  QVToast::showWithText("通行超时");
}

std::optional<std::string> QVSwipeCardViewController::resultCodeText(int code) {
  switch (code) {
    case 1: return "通行超时";
    case 2: return "PSAM卡认证失败";
    case 3: return "Psam卡上电失败或者不存在";
    case 10: return "用户退出";
    case 11: return "MAC校验失败";
    case 12: return "终端加密失败";
    case 14: return "用户按了取消健";
    case 15: return "Psam卡状态异常";
    case 32: return "不匹配的主命令码";
    case 33: return "不匹配的子命令码";
    case 64: return "打印机缺纸";
    case 65: return "打印机离线";
    case 66: return "没有打印机";
    case 67: return "没有黑标";
    case 68: return "打印机关闭";
    case 69: return "打印机故障";
    case 80: return "获取电池电量失败";
    case 128: return "数据接收正确";
    case 224: return "重传数据无效";
    case 225: return "终端设置待机信息失败";
    case 240: return "不识别的包头";
    case 241: return "不识别的主命令码";
    case 243: return "该版本不支持此指令";
    case 245: return "不支持的部件";
    case 246: return "不支持的模式";
    case 253: return "终端ID错误";
    case 254: return "MAC_TK校验失败";
    case 255: return "校验和错误";
    case 4: case 242: case 244: case 247: case 252: return std::nullopt;
    default: return "cmd exec error:" + std::to_string(code) + "\n";
  }
}

std::string QVSwipeCardViewController::rebuiltField55(const std::string& field55Hex) {
  std::string out;
  for (const auto& element : TLVParseUtils().saxUnionField55_2List(upper(field55Hex))) {
    if (isDroppedTag(element.tag)) continue;
    out += element.tag + berLength(element.length) + element.value;
  }
  return out;
}

void QVSwipeCardViewController::handleOstrelReply(const QVOstrelReply& reply) {
  platform::assertOnMain();
  // The reader asking for the slip's last package has not printed it yet:
  // the print's end (or its failure) is its next answer.
  if (isPrintfSuccess_ && reply.asksForPrintPackage) return;
  // No reader on the jack or no answer: said only for a command of this
  // screen's that waits for its answer.
  if ((reply.stackStatus == -2 || reply.stackStatus == -3) && !ostrelTimeOutIsOwn()) return;
  // Any other reply ends the stack's wait for the command under way.
  ostrelAwaiting_ = false;
  QVToast::hideLoadingToast();
  bool recordFailed = false;
  // What went wrong is told at once, or, while a slip prints, in the
  // print-failure choice below: a toast would lie under it, unseen.
  std::optional<std::string> printFailureReason;
  auto tell = [&](std::optional<std::string> text) {
    if (!text) return;
    if (isPrintfSuccess_) printFailureReason = std::move(text);
    else QVToast::showWithText(*text);
  };
  switch (reply.stackStatus) {
    case -1:
      tell("接收数据的格式错误");
      recordFailed = true;
      break;
    // The reader out of reach or silent: nothing more comes for this
    // command. While a slip prints that is a failed print of a sale the
    // server has already approved, so it gets the print-failure choice below.
    case -2:
    case -3:
      if (reply.stackStatus == -3) platform::log::debug(kLogTag, "通信超时");
      tell(linkLostText(reply.stackStatus));
      recordFailed = true;
      break;
    default:
      if (!reply.hasRecord) {
        // A slip too long for the reader: no record to read.
        recordFailed = true;
        break;
      }
      if (reply.status != 0) {
        platform::log::debug(kLogTag, "cmd exec error:" + std::to_string(reply.status) + "\n");
        tell(resultCodeText(reply.status));
        recordFailed = true;
        break;
      }
      {
        const bool hadPsam = !reply.psamHex.empty();
        if (hadPsam) ostrelRead_.psamNo = reply.psamHex;
        platform::log::debug(kLogTag, "cardType = " + reply.cardTypeHex);
        ostrelRead_.divNo = upper(ostrelRead_.psamNo);
        ostrelRead_.trackMsg = reply.trackHex;
        ostrelRead_.cardPwd = reply.pinHex;
        ostrelRead_.cardNo = reply.pan;
        // The app shows and keeps only the masked number.
        ostrelRead_.maskedPAN = QVCardNumber::masked(reply.pan);
        if (reply.cardTypeHex == "00") {
          ostrelRead_.cardType = 0;
          ostrelRead_.f23.clear();
          ostrelRead_.f55.clear();
        } else {
          ostrelRead_.cardType = 1;
          ostrelRead_.f23 = "0" + reply.csnHex;
          ostrelRead_.f55 = rebuiltField55(reply.field55Hex);
        }
        setAccountText(format4n4(reply.pan));
        // The reply to the card-read command carries the card data.
        if (ostrelReadStarted_ && !isPrintfSuccess_ && !reply.trackHex.empty()) ostrelReadFilled_ = true;
        if (hadPsam && getKsn_) {
          // A fresh random value for every read, recorded with the read.
          std::random_device device;
          std::vector<uint8_t> random(3);
          for (auto& b : random) b = static_cast<uint8_t>(device());
          ostrelRead_.randomNumber = hexOf(random.data(), 3, 3);
          const std::string amount = type_ == kBalanceType ? std::string() : tradeAmount();
          const std::string cash = std::to_string(QVAmountDigits::fenOf(amount));
          ostrelAwaiting_ = true;
          QVSwipeCardReaders::shared()->ostrelReadCard(cash, random);
          getKsn_ = false;
          ostrelReadStarted_ = true;
          ostrelReadFilled_ = false;
        }
      }
      break;
  }
  if (isPrintfSuccess_) {
    if (recordFailed) {
      isPrintfSuccess_ = false;
      showPrintFailure(printFailureReason);
    } else {
      isPrintfSuccess_ = false;
      QVToast::showWithText("交易成功，请消费者纸质签名");
      if (auto nav = navigationController()) nav->popToRootViewController(true);
    }
  }
  QVToast::hideLoadingToast();
}

void QVSwipeCardViewController::commitOstrel() {
  if (uuid_.empty()) {
    getLinkTheTermation();
    return;
  }
  if (!ostrelReadFilled_) {
    QVToast::showWithText("请执行刷卡操作");
    return;
  }
  QVSwipeResult& read = ostrelRead_;
  const uint64_t type = type_;
  auto manager = QVRequestManager::defaultManager();
  sendCardRequest(
      read, "AC000001",
      {[manager](QVSwipeResult& r, QVRequestManager::Completion c) { manager->payWithResultmAC000001(r, c); },
       [manager](QVSwipeResult& r, QVRequestManager::Completion c) { manager->queryBalanceAC0001WithResult(r, c); },
       [manager](QVSwipeResult& r, const std::string& order, QVRequestManager::Completion c) {
         manager->AC0001cancelWithResult(r, order, c);
       }},
      [type](QVSwipeCardViewController& self, const platform::Value& body) {
        if (type == kBalanceType) {
          if (auto d = self.delegate())
            d->M368BlaceswipeCardViewController(self, self.ostrelRead_,
                                                std::dynamic_pointer_cast<QVBalanceResponse>(body.object()));
          return;
        }
        // The card is charged: the read goes, so another commit cannot charge it
        // again; the reply and the read handed on stay for the slip.
        self.result_ = std::dynamic_pointer_cast<QVPayResponse>(body.object());
        self.ostrelHandedRead_ = self.ostrelRead_;
        self.dropCardRead();
        self.fetchSlipAndPrint();
      });
}

void QVSwipeCardViewController::fetchSlipAndPrint() {
  const std::string orderId = result_ ? result_->orderId : std::string();
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  // The trade's loading toast holds on until the slip data is here: the
  // screen left before would lose the slip of an approved trade.
  QVToast::showLoadingToastWithText("请等待...");
  ostrelSlipFetching_ = true;
  QVRequestManager::defaultManager()->queryAC0001PrintInfoWIth(
      orderId, [weak](const QVRequestManager::Response&, std::shared_ptr<QVHeader>, platform::Value body,
                      QVRequestManager::Error) {
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        if (!self) return;
        self->ostrelSlipFetching_ = false;
        auto slip = std::dynamic_pointer_cast<QVAC0001QueryResponse>(body.object());
        if (!slip) {
          self->showPrintFailure();
          return;
        }
        self->resultAC_ = slip;
        self->print();
      });
}

std::string QVSwipeCardViewController::gettransType(const std::string& code) {
  if (code == "PURCHASE") return "消费（SALE）";
  if (code == "PURCHASE_VOID") return "消费撤销（VOID）";
  if (code == "CREDIT") return "CREDIT";
  if (code == "DEBIT") return "DEBIT";
  if (code == "SEMI_CREDI") return "QUASICREDIT";
  return {};
}

std::vector<std::string> QVSwipeCardViewController::slipLines(const QVAC0001QueryResponse& slip) {
  const bool chip = !slip.F55.empty();
  auto user = QVAppContext::sharedInstance()->currentUser();
  const std::string rule = "00" + std::string(30, '-');
  std::string issuer = slip.F44, acquirer;
  if (const size_t split = slip.F44.find("   "); split != std::string::npos) {
    issuer = slip.F44.substr(0, split);
    const std::string rest = slip.F44.substr(split + 3);
    acquirer = rest.substr(0, rest.find("   "));
  }
  std::vector<std::string> lines = {
      "11            POS签购单",
      "11商户存根              请妥善保管",
      "12持卡人存根           请妥善保管",
      "00商户名称（MERCHANT NAME):\n" + (chip ? (user ? user->posName : std::string()) : slip.ACQ_MERCHANT_NAME),
      "00商户号（MERCHANT NO.):\n" + (chip ? (user ? user->merchantNo : std::string()) : slip.ACQ_MERCHANT_NO),
      "00终端号(TERMINAL NO.):\n" + slip.ACQ_TERMINAL_NO,
      "00操作员号(OPERATOR NO.):01",
      rule,
      "00发卡行(ISSUER):\n" + issuer,
      "00收单行(ACQ):\n" + acquirer,
      "00卡号(CARD NO.):\n" + format4n4(slip.ACCOUNT_NO) + (chip ? "    /I" : "    /S"),
      "00交易类型(TRANS TYPE):\n" + gettransType(slip.TRANS_TYPE),
      "00批次号(BATCH NO.):" + slip.ACQ_BATCH_NO,
      "00凭证号(VOUCHER NO.):" + slip.ACQ_SERIAL_NO,
      "00授权号(AUTH NO.):" + slip.ACQ_AUTH_NO,
      "00日期/时间(DATE/TIME):" + slip.TRANS_TIME,
      "00参考号(REFER NO.):" + slip.ACQ_REFERENCE_NO,
      "00金额(AMOUNT):",
      "00RMB:" + slip.TRANS_AMOUNT,
      rule,
      "00备注(REFERENCE):",
  };
  if (chip) {
    std::map<std::string, std::string> tags;
    for (const auto& element : TLVParseUtils().saxUnionField55_2List(upper(slip.F55))) tags[element.tag] = element.value;
    auto tag = [&](const char* name) { return tags.count(name) ? tags[name] : std::string(); };
    const std::string aid = tag("84").empty() ? std::string("A000000333010102") : tag("84");
    const std::string cardType = gettransType(slip.CARD_TYPE);
    lines.push_back("00CSN:" + slip.F23 + " UnprNo:" + tag("9F37"));
    lines.push_back("00AIP:" + tag("82") + " ARQC:" + tag("9F26"));
    lines.push_back("00TVR:" + tag("95") + " TSI:F800");
    lines.push_back("00AID:" + aid);
    lines.push_back("00ATC:" + tag("9F36") + " TermCap:" + tag("9F33"));
    lines.push_back("00IAD:" + tag("9F10"));
    lines.push_back("00APPLAB:PBOC " + cardType);
    lines.push_back("00APPNAME:PBOC " + cardType);
  }
  lines.push_back(rule);
  lines.push_back("21持卡人签名(SIGNATURE):");
  lines.push_back("00本人确认以上交易，同意将其计入本卡账户");
  lines.push_back("00I ACKNOWLEDGE SATISFACTORY RECEIPT OF RELATIVE GOODS/SERVICES");
  lines.push_back(rule);
  lines.push_back("22");
  return lines;
}

void QVSwipeCardViewController::print() {
  if (!resultAC_) return;
  // The link went while the sale was with the server: a slip sent now goes
  // nowhere, and the stack's instant time-out would be taken for the lost
  // command's. The merchant gets the choice at once, saying why as a reprint
  // with the reader away does (the loss showed no toast of its own, which
  // would lie under it unseen); a reprint links again.
  if (ostrelLinkLost_) {
    showPrintFailure(deviceNotConnectedText(std::nullopt));
    return;
  }
  QVToast::showLoadingToastWithText("请等待...");
  isPrintfSuccess_ = true;
  ostrelAwaiting_ = true;
  QVSwipeCardReaders::shared()->ostrelPrint(slipLines(*resultAC_), 2);
}

void QVSwipeCardViewController::showPrintFailure(const std::optional<std::string>& reason) {
  // A reason told as a toast would lie under the alert, unseen.
  auto alert = std::make_shared<QVBlockAlertView>("提示", reason ? "打印小票失败\n" + *reason : "打印小票失败");
  alert->setCancelButtonIndex(alert->addButtonWithTitle("重新打印"));
  alert->addButtonWithTitle("电子签名");
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  alert->setBlockForCancel([weak] {
    if (auto self = weak.lock()) self->printFailureAlertClicked(0);
  });
  alert->setBlockForOk([weak] {
    if (auto self = weak.lock()) self->printFailureAlertClicked(1);
  });
  alert->show();
}

void QVSwipeCardViewController::printFailureAlertClicked(int index) {
  if (index == 0) {
    // The slip goes out on a link made anew, as a swipe after a loss does:
    // the reader looked for, then opened (a connected one answers at once).
    // A print sent over a lost link goes nowhere, and the stack says so at
    // once as a time-out. While the reader is still away the choice comes
    // back saying why nothing printed; after the merchant cancelled the
    // choice among several readers it comes back with no reason.
    auto away = [](QVSwipeCardViewController& self, bool cancelled = false) {
      self.ostrelLinkLost_ = true;
      self.showPrintFailure(cancelled ? std::nullopt : std::optional(deviceNotConnectedText(std::nullopt)));
    };
    std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
    QVSwipeCardReaders::shared()->connectME([weak, away](bool, std::optional<platform::Error> error, std::string name,
                                                         std::string uuid) {
      QVToast::hideLoadingToast();
      auto self = weak.lock();
      if (!self) return;
      if (name.find("AC000") == std::string::npos) return away(*self, QVSwipeCardReaders::choiceCancelled(error));
      self->name_ = name;
      self->uuid_ = uuid;
      QVToast::showLoadingToastWithText("设备连接中");
      QVSwipeCardReaders::shared()->openOstrel(uuid, 30000, self->ostrelListener(), [weak, away](int result) {
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        if (!self) return;
        if (result != 0) return away(*self);
        self->ostrelLinkLost_ = false;
        self->fetchSlipAndPrint();
      });
    });
    return;
  }
  auto d = delegate();
  if (!d) return;
  if (type_ == kSaleType) d->M368swipeCardViewController(*this, ostrelHandedRead_, result_);
  else if (type_ == kVoidType) d->M368CancelswipeCardViewController(*this, ostrelHandedRead_, result_);
}
