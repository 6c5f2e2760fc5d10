#pragma once
// The reader's screen (type 0): clearing it, text for a while, pictures,
// colours, backlight, cursor, and the reader's own menus (shown, or loaded
// and launched) from which the cardholder picks an entry on the keypad.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLDisplayCommands.h"
#include "MTypeSDK/RIRUD/NLMenuCommands.h"

class NLMELCD : public NLAbstractModule {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMELCD> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMELCD>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 0; }

  std::shared_ptr<NLLCDClass> LCDClass();
  std::shared_ptr<NLFontSize> fontSize();
  std::shared_ptr<NLPoint> cursorPosition();
  void clearScreen();
  void setDisplayType(int32_t displayType);
  void setFlushType(int32_t flushType);
  void setCursorPosition(const std::shared_ptr<NLPoint>& point);
  // A bitmap, line or rectangle, from the picture's own values; anything else sends nothing.
  void drawWithPicture(const std::shared_ptr<platform::Object>& picture);
  void drawWithWords(const std::string& words);
  void drawWithWords(const std::string& words, int32_t showtime);
  void flush();
  void enableBackgroundLight();
  void disableBackgroundLight();
  void setNormalWordsColor(std::shared_ptr<NLColor> color);
  void setReversalWordsColor(std::shared_ptr<NLColor> color);
  void setReversalBackgroundColor(std::shared_ptr<NLColor> color);
  std::optional<platform::Bytes> echo(const platform::Bytes& data);

  // The node chosen, or nullptr (no reply, cancelled on the reader, unknown code).
  std::shared_ptr<NLMenu> showMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout);
  // The reader's load result; 4 without a load reply.
  int32_t loadMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout);
  int32_t loadMenu(const std::shared_ptr<NLMenu>& menu, int32_t macIndex, const platform::Bytes& macRandom,
                   const platform::Bytes& mac, int32_t timeout);
  // The chosen entry's code; nullopt when cancelled on the reader (no error),
  // for no menu, a MAC error or the menu's time-out (*error: NLDeviceRTError,
  // -103), or a failed exchange (*error: its error). Waits timeout + 3.
  std::optional<std::string> launchMenuWithTimeout(int32_t timeout, NLErrorPtr* error);
};

// The failure a menu key code stands for: 255 no menu, 254 MAC error, 252
// time-out; nullptr for any other code.
NLErrorPtr NLMenuKeyCodeError(int32_t keyCode);
