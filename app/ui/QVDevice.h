#pragma once
// The small extensions every screen shares: device facts (QVDevice), frame
// arithmetic on views (QVView) and button titles (QVButton). Static members
// named like the operations, the receiver first where there is one.

#include <optional>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/view.h"

struct QVDevice {
  // The number before the first "." of the system version (6 for "6.1.3").
  static int majorSystemVersion();
  // The main screen is 480 / 568 points high (worked out once, then kept).
  static bool isIphone4();
  static bool isIphone5();
  // The hardware identifier, e.g. "iPhone5,2".
  static std::string machineName();
  // The model name of machineName(); "Unknown" when the table lacks it.
  static std::string fullModel();
  static std::string fullModelForMachine(const std::string& machine);
  // The cellular carrier's name; "UNKNOWN_CARRIER" when missing or empty.
  static std::string carrierName();
  // No telephony on this platform: the carrier is a setting.
  static void setCarrierName(std::optional<std::string> name);
  // "en0"'s hardware address as "AA:BB:CC:DD:EE:FF"; nullopt when there is none.
  static std::optional<std::string> macAddress();
  static std::optional<std::string> macAddressOfInterface(const std::string& name);
  // Forgets the kept screen-size answers and the carrier. Tests only.
  static void resetForTesting();
};

// Frame shorthands; each setter keeps the other frame values.
struct QVView {
  using View = platform::ui::View;
  static double left(const View& v) { return v.frame().origin.x; }
  static double top(const View& v) { return v.frame().origin.y; }
  static double right(const View& v) { return left(v) + width(v); }
  static double bottom(const View& v) { return top(v) + height(v); }
  static double centerX(const View& v) { return v.center().x; }
  static double centerY(const View& v) { return v.center().y; }
  static double width(const View& v) { return v.frame().size.width; }
  static double height(const View& v) { return v.frame().size.height; }
  static platform::graphics::Point origin(const View& v) { return v.frame().origin; }
  static platform::graphics::Size size(const View& v) { return v.frame().size; }
  static void setLeft(View& v, double x);
  static void setTop(View& v, double y);
  static void setRight(View& v, double right);
  static void setBottom(View& v, double bottom);
  static void setCenterX(View& v, double x);
  static void setCenterY(View& v, double y);
  static void setWidth(View& v, double w);
  static void setHeight(View& v, double h);
  static void setOrigin(View& v, platform::graphics::Point p);
  static void setSize(View& v, platform::graphics::Size s);
};

struct QVButton {
  // The normal state's title and the title label's text at once.
  static void setTitleForNormalState(platform::ui::Button& button, const std::string& title);
};
