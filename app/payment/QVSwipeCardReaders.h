#pragma once
// What the card screens need of the readers, in one contract: the ME-series
// reader (connect, card read, MAC, the key and parameter loads), the ZiriZav
// reader (connect, card read, disconnect) and the opening of an Ostrel
// reader, every operation asynchronous with its completion on the main
// thread, so no screen ever blocks on a reader. The reader bridges'
// managers stand behind it in the app (installed once with setShared); tests
// install a fake. Until an implementation is installed, every reader is
// absent: connections fail, no read starts and no reader stack is touched.
// The screens above app/payment include this header, so it names no type of
// a reader stack: what an Ostrel reader reports comes in types of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/QVSwipeResult.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/error.h"

// One reply of an Ostrel reader as the screens read it: the fields of the
// stack's reply record they use, in the record's widths. A byte field is raw
// (not terminated text, but for the card number's zero byte), described by
// its count, which comes from the reader and may exceed the field: clamp it.
struct QVOstrelRecord {
  uint8_t rawFrame[1024];  // the reply frame from 'm' through the check byte
  int32_t rawFrameLen;
  int32_t status;      // the reply's status 0..255; 0 after a successful card read
  uint8_t command[2];  // class, code
  uint8_t psamno[100];
  int32_t psamnoLen;
  uint8_t cardPlaintext[50];  // the card number as text, up to a zero byte
  uint8_t trackEncryption[200];
  int32_t trackEncryptionLen;
  uint8_t pin[50];  // PIN block
  int32_t pinLen;
  uint8_t data55[300];  // the card's EMV data as TLV
  int32_t data55Len;
  uint8_t xulieData[16];  // card sequence number
  int32_t xulieDataLen;
  uint8_t cardType[2];  // 0x00 magnetic stripe, 0x01 chip
  int32_t cardTypeLen;
};

// Hears an opened Ostrel reader: the reports the screens use, each doing
// nothing unless overridden. Held weakly (its owner keeps it alive). Threads,
// by report: the replies, the reader's own time-out and its wait for a card
// on the stack's reply queue; no answer in time on the stack's timer thread;
// a command that cannot go out (too long, no link) on the queue that sent it;
// onError on main.
class QVOstrelListener {
 public:
  virtual ~QVOstrelListener() = default;
  // record with status 0: a decoded reply, valid during the call only.
  // nullptr with -3: no reply in time (or no link to send on); nullptr with
  // -4: the command or print job does not fit.
  virtual void dataArrive(const QVOstrelRecord* record, int status) {}
  // The reader gave up waiting for the card or the PIN, or no answer came.
  virtual void onTimeout() {}
  virtual void onWaitingForCardSwipe() {}
  // The link to the reader is gone.
  virtual void onError(int64_t code, const std::string& message) {}
};

class QVSwipeCardReaders {
 public:
  static constexpr const char* kErrorDomain = "QVMKDeviceManager";
  static constexpr int64_t kErrorNoDevice = -2;
  // The merchant cancelled the choice among several ME-series readers: the
  // connect ends with nothing connected, no reader named, and an error of
  // this code (QVErrorDomain). A cancel is no failure: no caller shows it.
  static constexpr int64_t kErrorChoiceCancelled = -10;
  static bool choiceCancelled(const std::optional<platform::Error>& error);

  // Success, error, device name, device identifier.
  using ConnectCompletion = std::function<void(bool, std::optional<platform::Error>, std::string, std::string)>;
  // The read (an error inside when it failed); nullptr when none came.
  using MESwipeCompletion = std::function<void(std::shared_ptr<QVSwipeResult>)>;
  using MacCompletion = std::function<void(std::vector<uint8_t>)>;
  using ZiriZavConnectCompletion = std::function<void(bool, std::optional<platform::Error>)>;
  using ZiriZavSwipeCompletion = std::function<void(bool, std::shared_ptr<QVSwipeResult>)>;

  virtual ~QVSwipeCardReaders() = default;

  // ---- ME-series
  // Connects the reader when none is (at once when one is).
  virtual void connectME(ConnectCompletion completion);
  // One read; no amount for a balance inquiry.
  virtual void swipeME(const std::optional<std::string>& amount, MESwipeCompletion completion);
  // The reader's MAC of the text; empty when the reader failed.
  virtual void calcMacME(const std::string& text, MacCompletion completion);

  // ---- ZiriZav
  virtual void connectZiriZav(const std::string& name, const std::string& uuid, ZiriZavConnectCompletion completion);
  // One read: amount in yuan, kind 0 sale, 1 balance inquiry, 2 void.
  virtual void swipeZiriZav(const std::string& amount, uint64_t kind, ZiriZavSwipeCompletion completion);
  // Stops the scan and drops the link.
  virtual void disconnectZiriZav() {}

  // ---- Ostrel
  // Every Ostrel call runs off main on one queue of its own, in the order
  // made: an open blocks it (the stack's open blocks for up to timeoutMs), so
  // opens never overlap and a request made meanwhile waits for the reader.
  // Opens the reader of that identifier; the delegate hears the reader's
  // reports. The open's result (0: connected) on main. 0 means that reader is
  // the one linked: the link of another reader is ended first, and that end,
  // asked for, is told to nobody as a loss.
  virtual void openOstrel(const std::string& uuid, int timeoutMs, std::weak_ptr<QVOstrelListener> delegate,
                          std::function<void(int)> completion);
  // From now on the delegate hears the reader's reports, on the stack's own
  // threads (none: nobody hears them).
  virtual void setOstrelDelegate(std::weak_ptr<QVOstrelListener> delegate) {}
  // The reader's key serial number (its PSAM number), as a reply record.
  virtual void ostrelRequestKsn() {}
  // The card read with PIN on the reader: the amount in fen as text and the
  // 3-byte random value the read is bound to.
  virtual void ostrelReadCard(const std::string& cash, const std::vector<uint8_t>& random) {}
  // Prints the slip's lines, that many copies; the reader's answer comes as
  // a reply.
  virtual void ostrelPrint(const std::vector<std::string>& lines, int copies) {}

  // ---- the ME-series reader's keys and parameters
  enum class KeyLoad { rids = 1, aids = 2, masterKey = 3, workKey = 4 };
  // A live ME-series reader is connected.
  virtual bool isMEConnected() { return false; }
  // Downloads that item from the server and loads it into the reader; true
  // when both worked.
  virtual void loadME(KeyLoad what, std::function<void(bool)> completion);

  // The readers in use (the absent ones above until one is installed).
  static std::shared_ptr<QVSwipeCardReaders> shared();
  // nullptr puts the default back.
  static void setShared(std::shared_ptr<QVSwipeCardReaders> readers);
  // The app's readers, installed at start: the reader bridges' managers and
  // the Ostrel stack.
  static void installInApp();
};

// The Ostrel reader through the Ostrel stack's one manager; the other
// families absent. The stack reports to a receiver of its own kind, which
// hands each report on to the delegate, the reply record copied into a
// QVOstrelRecord during the stack's call.
class QVStackCardReaders : public QVSwipeCardReaders {
 public:
  // The one queue every Ostrel call of the app runs on.
  static std::shared_ptr<platform::DispatchQueue> ostrelQueue();
  void openOstrel(const std::string& uuid, int timeoutMs, std::weak_ptr<QVOstrelListener> delegate,
                  std::function<void(int)> completion) override;
  void setOstrelDelegate(std::weak_ptr<QVOstrelListener> delegate) override;
  void ostrelRequestKsn() override;
  void ostrelReadCard(const std::string& cash, const std::vector<uint8_t>& random) override;
  void ostrelPrint(const std::vector<std::string>& lines, int copies) override;
  // On main, whether or not a delegate listens: the stack lost its link to
  // the reader of that identifier, the one it opened last. The search that
  // found the reader must not offer that identifier again until it hears the
  // reader: switched on again, it comes back under a new identifier, and an
  // open of the old one finds nothing.
  virtual void ostrelReaderLost(const std::string& uuid) {}
};
