/*
 * Formats the demos' trace text and counts device events. hex4 renders a frame code as four
 * upper-case hex digits. describeFrame builds one line from a frame's direction, code, type,
 * serial and total size, adding the two leading result digits only for frames from the reader.
 * EventPrinter prints each event, with the optional detail and any error, then bumps a counter
 * under its mutex so another thread can poll count().
 */
#include "tools/medemo/demo_support.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace medemo {

std::string hex4(uint16_t code) {
  char text[5];
  // Five bytes hold four digits and the terminator, and a uint16_t never exceeds FFFF, so nothing
  // is cut.
  std::snprintf(text, sizeof text, "%04X", code);
  return text;
}

std::string describeFrame(bool fromReader, const sim::MeFrame& frame) {
  std::ostringstream s;
  s << (fromReader ? "  frame reader -> stack  " : "  frame stack -> reader  ") << hex4(frame.code);
  // The type byte is a character: '/' for requests and replies, '?' or '_'
  // for frames of the reader's own.
  char serial[8];
  std::snprintf(serial, sizeof serial, " %c%02X", std::isprint(frame.type) ? frame.type : '.', frame.serial);
  // The size adds the 9 bytes of frame around the body, so a 191-byte body shows as 200 bytes.
  s << serial << "  " << frame.body.size() + 9 << " bytes";
  if (fromReader && frame.body.size() >= 2 && std::isdigit(frame.body[0]) && std::isdigit(frame.body[1]))
    s << ", result \"" << static_cast<char>(frame.body[0]) << static_cast<char>(frame.body[1]) << '"';
  return s.str();
}

void EventPrinter::onEvent(std::shared_ptr<NLDeviceEvent> event) {
  std::string text = "event " + event->eventName();
  if (detail_) text += detail_(event);
  if (auto error = event->error())
    text += " (error domain " + error->domain + ", code " + std::to_string(error->code) + ")";
  printer_.line(text);
  platform::MutexLock lock(mutex_);
  // The count rises only after the line is printed, so a waiter seeing count() > 0 knows the
  // event's line is already out.
  ++count_;
}

int EventPrinter::count() const {
  platform::MutexLock lock(mutex_);
  return count_;
}

}  // namespace medemo
