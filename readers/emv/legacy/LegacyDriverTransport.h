#pragma once
// What every legacy driver needs of the EMV stack's shared transport, and the
// product's side of it. Each driver's own seam (RezOvodu0Transport,
// ZiriZav0Transport, ZUdorarTransport) adds what only that driver sends or
// asks; tests install a fake of the seam with the driver's installTransport.

#include <cstdint>
#include <memory>

#include "platform/foundation/value.h"

class GA_GenericAudioController;
class GA_GenericAudioControllerDelegate;

class LegacyDriverTransport {
 public:
  virtual ~LegacyDriverTransport() = default;

  // Registration.
  virtual void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) = 0;
  // Also turns the command history on: the drivers' duplicate-reply, card-check,
  // start-EMV and background-stop tests read it.
  virtual void setClientCode(int32_t code) = 0;
  virtual void setCmdSetDictForValidation(const platform::Dictionary& set) = 0;
  virtual void setDetectDeviceChange(bool detect) = 0;

  // Audio path and its resources.
  virtual bool startGA_GenericAudioController() = 0;
  virtual void stopGA_GenericAudioController() = 0;
  virtual bool isReleasedAudioResource() = 0;
  virtual bool isDevicePresent() = 0;
  virtual bool isAllowMicrophoneUsage() = 0;

  // Sending. A frame handed to the link reports onAudioStateChange 2 to the
  // delegate on the sending thread.
  virtual double getSignalPlayingTime() = 0;
  virtual void GenerateCommand(uint8_t cmdID, bool isResend, const platform::Bytes& data) = 0;

  // One entry per frame sent and per reply accepted: {"cCmdID", "isReceived"[, "isResend"]}.
  virtual platform::Array commandHistory() = 0;
  virtual void clearCommandHistory() = 0;
};

// The product's side of a driver's seam: GA_GenericAudioController's shared
// instance, asked afresh on every call (a release makes a new one). It serves
// what the drivers ask alike; the driver's own product transport adds the
// rest. Made for the three seams only.
template <class Seam>
class LegacyGenericAudioTransport : public Seam {
 public:
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) override;
  void setClientCode(int32_t code) override;
  void setCmdSetDictForValidation(const platform::Dictionary& set) override;
  void setDetectDeviceChange(bool detect) override;
  bool startGA_GenericAudioController() override;
  void stopGA_GenericAudioController() override;
  bool isReleasedAudioResource() override;
  bool isDevicePresent() override;
  bool isAllowMicrophoneUsage() override;
  double getSignalPlayingTime() override;
  platform::Array commandHistory() override;
  void clearCommandHistory() override;

 protected:
  static std::shared_ptr<GA_GenericAudioController> ga();
};
