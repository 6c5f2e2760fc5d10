#pragma once
// What the card screens need of the readers, in one contract: the ME-series
// reader (connect, card read, MAC, the key and parameter loads), the ZiriZav
// reader (connect, card read, disconnect) and the opening of an Ostrel
// reader, every operation asynchronous with its completion on the main
// thread, so no screen ever blocks on a reader. The reader bridges'
// managers stand behind it in the app (installed once with setShared); tests
// install a fake. Until an implementation is installed, every reader is
// absent: connections fail, no read starts and no reader stack is touched.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/QVSwipeResult.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/error.h"
#include "readers/ostrel/ostrel_delegates.h"

class QVSwipeCardReaders {
 public:
  static constexpr const char* kErrorDomain = "QVMKDeviceManager";
  static constexpr int64_t kErrorNoDevice = -2;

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
  // Opens the reader of that identifier; the delegate hears the stack's
  // reports. The open's result (0: connected) on main.
  virtual void openOstrel(const std::string& uuid, int timeoutMs, std::weak_ptr<CommunicationCallBack> delegate,
                          std::function<void(int)> completion);
  // From now on the delegate hears the stack's reports, on the stack's own
  // thread (none: nobody hears them).
  virtual void setOstrelDelegate(std::weak_ptr<CommunicationCallBack> delegate) {}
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
// families absent.
class QVStackCardReaders : public QVSwipeCardReaders {
 public:
  // The one queue every Ostrel call of the app runs on.
  static std::shared_ptr<platform::DispatchQueue> ostrelQueue();
  void openOstrel(const std::string& uuid, int timeoutMs, std::weak_ptr<CommunicationCallBack> delegate,
                  std::function<void(int)> completion) override;
  void setOstrelDelegate(std::weak_ptr<CommunicationCallBack> delegate) override;
  void ostrelRequestKsn() override;
  void ostrelReadCard(const std::string& cash, const std::vector<uint8_t>& random) override;
  void ostrelPrint(const std::vector<std::string>& lines, int copies) override;
};

// An Ostrel receiver for whoever opens the reader without listening: every
// report gets an answer, and none does anything. A receiver that wants some
// of them overrides those.
class QVSilentOstrelListener : public CommunicationCallBack {
 public:
  void dataArrive(const OstrelResultData*, int) override {}
  void onTimeout() override {}
  void onWaitingForCardSwipe() override {}
  void EmvOperationWaitiing() override {}
  void onICResponse(int, const std::string&, const std::string&) override {}
  void onLoadParam(const std::string&) override {}
  void onDeviceKind(int) override {}
  void onError(int64_t, const std::string&) override {}
  void closeOk() override {}
  void onGetKsnCompleted(const std::string&) override {}
  void onGetKsnAndVersionCompleted(const std::vector<std::string>&) override {}
  void onDecodeCompleted(const std::string&, const OstrelDecodeCompleted&) override {}
};
