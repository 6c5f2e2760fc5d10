/*
 * Carries out the reader's screen commands, each sent through invoke, which blocks until the reply
 * comes. The getters cast the reply to the class they expect and answer nullptr or nullopt when
 * the reply is missing or of another class. Menus work in one of two ways. showMenu sends a menu
 * and maps the code of the chosen entry back to its node through the command's own code table.
 * loadMenu stores a menu on the reader; launchMenuWithTimeout later runs it and turns the reply's
 * key code into an error through NLMenuKeyCodeError.
 */
#include "MTypeSDK/RIRUD/NLMELCD.h"

#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLMESeriesDevice.h"

NLErrorPtr NLMenuKeyCodeError(int32_t keyCode) {
  // Only these three codes map to an error. For example, 254 gives code -103 with "launchMenu
  // failed  due to mac error, resultCode = 254", while any other code, such as 0, gives nullptr,
  // so the reply counts as a choice.
  const char* why = keyCode == 255 ? "no menu" : keyCode == 254 ? "mac error" : keyCode == 252 ? "time out" : nullptr;
  if (!why) return nullptr;
  return NLDeviceRTError::errorWithCode(
      -103, std::string("launchMenu failed  due to ") + why + ", resultCode = " + std::to_string(keyCode));
}

std::shared_ptr<NLLCDClass> NLMELCD::LCDClass() {
  auto reply = std::dynamic_pointer_cast<NLCmdGetLCDClassResponse>(invoke(std::make_shared<NLCmdGetLCDClass>()));
  return reply ? reply->LCDClass() : nullptr;
}

std::shared_ptr<NLFontSize> NLMELCD::fontSize() {
  auto reply = std::dynamic_pointer_cast<NLCmdGetFontSizeResponse>(invoke(std::make_shared<NLCmdGetFontSize>()));
  return reply ? reply->fontSize() : nullptr;
}

std::shared_ptr<NLPoint> NLMELCD::cursorPosition() {
  auto reply =
      std::dynamic_pointer_cast<NLCmdGetCursorPositionResponse>(invoke(std::make_shared<NLCmdGetCursorPosition>()));
  return reply ? reply->position() : nullptr;
}

void NLMELCD::clearScreen() { invoke(std::make_shared<NLCmdClearScreen>()); }
void NLMELCD::setDisplayType(int32_t displayType) { invoke(NLCmdSetDisplayType::initWithDisplayType(displayType)); }
void NLMELCD::setFlushType(int32_t flushType) { invoke(NLCmdSetFlushType::initWithFlushType(flushType)); }
void NLMELCD::setCursorPosition(const std::shared_ptr<NLPoint>& point) {
  invoke(NLCmdSetCursorPosition::initWithCursorPosition(point));
}

void NLMELCD::drawWithPicture(const std::shared_ptr<platform::Object>& picture) {
  // The classes are tried in the order bitmap, line, rectangle, and the first one that matches is
  // drawn; a picture of any other class, or nullptr, sends no command.
  if (auto bitmap = std::dynamic_pointer_cast<NLPicBitmap>(picture)) {
    invoke(NLCmdDrawBitmap::initWithBitmap(bitmap));
  } else if (auto line = std::dynamic_pointer_cast<NLPicLine>(picture)) {
    invoke(NLCmdDrawLine::initWithLine(line));
  } else if (auto rectangle = std::dynamic_pointer_cast<NLPicRectangle>(picture)) {
    invoke(NLCmdDrawRectangle::initWithRectangle(rectangle));
  }
}

void NLMELCD::drawWithWords(const std::string& words) { invoke(NLCmdDrawString::initWithWords(words)); }
void NLMELCD::drawWithWords(const std::string& words, int32_t showtime) {
  invoke(NLCmdDrawString::initWithWords(words, showtime));
}
void NLMELCD::flush() { invoke(std::make_shared<NLCmdFlush>()); }
void NLMELCD::enableBackgroundLight() { invoke(NLCmdSetBackgroundLight::initWithBackgroundLight(true)); }
void NLMELCD::disableBackgroundLight() { invoke(NLCmdSetBackgroundLight::initWithBackgroundLight(false)); }
void NLMELCD::setNormalWordsColor(std::shared_ptr<NLColor> color) {
  // The second argument picks which colour is set: 0 for normal text, 1 for reversed text and 2
  // for the reversed background, as the three setters show.
  invoke(NLCmdSetFontColor::initWithColor(std::move(color), 0));
}
void NLMELCD::setReversalWordsColor(std::shared_ptr<NLColor> color) {
  invoke(NLCmdSetFontColor::initWithColor(std::move(color), 1));
}
void NLMELCD::setReversalBackgroundColor(std::shared_ptr<NLColor> color) {
  invoke(NLCmdSetFontColor::initWithColor(std::move(color), 2));
}

std::optional<platform::Bytes> NLMELCD::echo(const platform::Bytes& data) {
  auto reply = std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(invoke(std::make_shared<NLCmdDeviceEcho>(data)));
  // Answers nullopt only when no echo reply came; otherwise it answers the reply's data as the
  // reader sent it back.
  if (!reply) return std::nullopt;
  return reply->data;
}

std::shared_ptr<NLMenu> NLMELCD::showMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout) {
  auto cmd = NLCmdShowMenu::initWithMenu(menu, timeout);
  // When the command cannot be made from the menu, nothing is sent.
  if (!cmd) return nullptr;
  auto reply = std::dynamic_pointer_cast<NLCmdShowMenuResponse>(invoke(cmd));
  if (!reply || reply->isDeviceCanceled()) return nullptr;
  // The reply's eCode is looked up in the code-to-node table the command built from the menu; a
  // code missing from the table answers nullptr, the same as a cancel.
  auto it = cmd->menucontext.find(reply->eCode());
  return it == cmd->menucontext.end() ? nullptr : it->second;
}

int32_t NLMELCD::loadMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout) {
  auto reply = std::dynamic_pointer_cast<NLCmdLoadMenuResponse>(invoke(NLCmdLoadMenu::initWithMenu(menu, timeout)));
  // Without a load reply the answer is 4, which a caller cannot tell apart from a reader answer of
  // 4.
  return reply ? reply->loadResult : 4;
}

int32_t NLMELCD::loadMenu(const std::shared_ptr<NLMenu>& menu, int32_t macIndex, const platform::Bytes& macRandom,
                          const platform::Bytes& mac, int32_t timeout) {
  auto reply = std::dynamic_pointer_cast<NLCmdLoadMenuWithMacResponse>(
      invoke(NLCmdLoadMenuWithMac::initWithMenu(menu, macIndex, macRandom, mac, timeout)));
  return reply ? reply->loadResult : 4;
}

std::optional<std::string> NLMELCD::launchMenuWithTimeout(int32_t timeout, NLErrorPtr* error) {
  auto cmd = NLCmdLaunchMenu::initWithTimeout(timeout);
  NLErrorPtr exchange;
  // A command that could not be made is never sent; its failure is the refused-command error,
  // reported on the same path as a failed exchange. The exchange waits timeout + 3 s.
  auto reply = std::dynamic_pointer_cast<NLCmdLaunchMenuResponse>(cmd ? invoke(cmd, timeout + 3, &exchange) : nullptr);
  if (!cmd) exchange = refusedCommandError();
  if (!reply) {
    // *error is written only when there is an error, so otherwise it keeps its earlier value.
    if (error && exchange) *error = exchange;
    return std::nullopt;
  }
  // A cancel on the reader answers nullopt and leaves *error untouched.
  if (reply->isDeviceCanceled()) return std::nullopt;
  if (auto failure = NLMenuKeyCodeError(reply->keycode)) {
    if (error) *error = failure;
    return std::nullopt;
  }
  // Any key code that NLMenuKeyCodeError does not map means the cardholder picked an entry, and
  // that entry's code is the answer.
  return reply->eCode;
}
