/*
 * Answers device questions for screens: the system's major version, two screen-height checks, a
 * model name looked up from the hardware identifier, a carrier name held as a setting, and an
 * interface's hardware address read from getifaddrs. The cached screen answers and the carrier
 * share gMutex. The first computation of each screen answer and every setCarrierName hand
 * resetForTesting to platform::Lifecycle, and resetForTesting empties all three. Each QVView
 * setter reads the frame or center, changes one part and writes it back, and QVButton sets a title
 * in two places.
 */
#include "app/ui/QVDevice.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/util/QVDataUtil.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/ui/application.h"

namespace {

// Guards the three optionals below; an empty optional means the answer is not yet worked out
// (screen checks) or was never set (carrier).
platform::Mutex gMutex;
std::optional<bool> gIsIphone4 GUARDED_BY(gMutex);
std::optional<bool> gIsIphone5 GUARDED_BY(gMutex);
std::optional<std::string> gCarrier GUARDED_BY(gMutex);

// Narrows both heights to float and compares them with QVNumberUtil::floatIsEqual instead of
// testing the double values for exact equality.
bool screenHeightIs(double points) {
  return QVNumberUtil::floatIsEqual(static_cast<float>(platform::ui::Screen::bounds().size.height),
                                    static_cast<float>(points));
}

// A function-local static, so the table is built once on first use and later lookups are only a
// map search; any identifier absent here becomes "Unknown" in fullModelForMachine.
const std::map<std::string, std::string>& modelTable() {
  static const std::map<std::string, std::string> table{
      {"i386", "iPhone Simulator"},        {"x86_64", "iPad Simulator"},
      {"iPhone1,1", "iPhone"},             {"iPhone1,2", "iPhone 3G"},
      {"iPhone2,1", "iPhone 3GS"},         {"iPhone3,1", "iPhone 4"},
      {"iPhone3,2", "iPhone 4(Rev A)"},    {"iPhone3,3", "iPhone 4(CDMA)"},
      {"iPhone4,1", "iPhone 4S"},          {"iPhone5,1", "iPhone 5(GSM)"},
      {"iPhone5,2", "iPhone 5(GSM+CDMA)"}, {"iPhone5,3", "iPhone 5C(GSM)"},
      {"iPhone5,4", "iPhone 5C(GSM+CDMA)"}, {"iPhone6,1", "iPhone 5S(GSM)"},
      {"iPhone6,2", "iPhone 5S(GSM+CDMA)"}, {"iPad1,1", "iPad"},
      {"iPad2,1", "iPad 2(WiFi)"},         {"iPad2,2", "iPad 2(GSM)"},
      {"iPad2,3", "iPad 2(CDMA)"},         {"iPad2,4", "iPad 2(WiFi Rev A)"},
      {"iPad2,5", "iPad Mini(WiFi)"},      {"iPad2,6", "iPad Mini(GSM)"},
      {"iPad2,7", "iPad Mini(GSM+CDMA)"},  {"iPad3,1", "iPad 3(WiFi)"},
      {"iPad3,2", "iPad 3(GSM+CDMA)"},     {"iPad3,3", "iPad 3(GSM)"},
      {"iPad3,4", "iPad 4(WiFi)"},         {"iPad3,5", "iPad 4(GSM)"},
      {"iPad3,6", "iPad 4(GSM+CDMA)"},     {"iPod1,1", "iPod Touch"},
      {"iPod2,1", "iPod Touch 2"},         {"iPod3,1", "iPod Touch 3"},
      {"iPod4,1", "iPod Touch 4"},         {"iPod5,1", "iPod Touch 5"},
  };
  return table;
}

}  // namespace

int QVDevice::majorSystemVersion() {
  // For "10.2" the substring is "10" and the result is 10; find returns npos for a version without
  // a dot, so the whole string is read.
  const std::string version = platform::ui::Device::systemVersion();
  // The leading digits of the part before the first "."; no digits read as 0.
  return std::atoi(version.substr(0, version.find('.')).c_str());
}

bool QVDevice::isIphone4() {
  platform::MutexLock lock(gMutex);
  // Computed at most once per reset, and while the lock is held, so concurrent first callers all
  // see the same answer.
  if (!gIsIphone4) {
    gIsIphone4 = screenHeightIs(480);
    platform::Lifecycle::add("QVDevice", &QVDevice::resetForTesting);
  }
  return *gIsIphone4;
}

bool QVDevice::isIphone5() {
  platform::MutexLock lock(gMutex);
  if (!gIsIphone5) {
    gIsIphone5 = screenHeightIs(568);
    platform::Lifecycle::add("QVDevice", &QVDevice::resetForTesting);
  }
  return *gIsIphone5;
}

std::string QVDevice::machineName() { return platform::ui::Device::machine(); }

std::string QVDevice::fullModel() { return fullModelForMachine(machineName()); }

std::string QVDevice::fullModelForMachine(const std::string& machine) {
  auto it = modelTable().find(machine);
  // "iPhone4,1" finds its entry, while an identifier the table lacks yields "Unknown".
  return it == modelTable().end() ? "Unknown" : it->second;
}

std::string QVDevice::carrierName() {
  platform::MutexLock lock(gMutex);
  // An unset carrier and an empty string both fall back to the same placeholder.
  return gCarrier && !gCarrier->empty() ? *gCarrier : "UNKNOWN_CARRIER";
}

void QVDevice::setCarrierName(std::optional<std::string> name) {
  platform::Lifecycle::add("QVDevice", &QVDevice::resetForTesting);
  platform::MutexLock lock(gMutex);
  gCarrier = std::move(name);
}

std::optional<std::string> QVDevice::macAddress() { return macAddressOfInterface("en0"); }

std::optional<std::string> QVDevice::macAddressOfInterface(const std::string& name) {
  // if_nametoindex returns 0 for a name that has no interface, so an unknown name stops here
  // before the address list is read.
  if (if_nametoindex(name.c_str()) == 0) {
    std::fputs("Error: if_nametoindex error/n", stdout);
    return std::nullopt;
  }
  ifaddrs* list = nullptr;
  // getifaddrs allocates a linked list that freeifaddrs releases below; every path past this check
  // reaches that release.
  if (getifaddrs(&list) != 0) {
    std::fputs("Error: sysctl, take 1/n", stdout);
    return std::nullopt;
  }
  std::optional<std::string> result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Only the link-layer (AF_PACKET) entry of the named interface carries a hardware address;
    // entries with a null address are skipped.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // An entry with fewer than six address bytes cannot fill the six-field format, so it is passed
    // over.
    if (ll->sll_halen < 6) continue;
    char text[18];  // colon-separated, the address's usual form, not plain hex
    // The 18-byte buffer holds 12 hex digits, 5 colons and the terminator.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", ll->sll_addr[0], ll->sll_addr[1],
                  ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    result = text;
    break;
  }
  freeifaddrs(list);
  if (!result) std::fputs("Error: sysctl, take 2", stdout);
  return result;
}

// After this, the next isIphone4 or isIphone5 call measures the screen again, and carrierName
// reports the placeholder until a carrier is set again.
void QVDevice::resetForTesting() {
  platform::MutexLock lock(gMutex);
  gIsIphone4.reset();
  gIsIphone5.reset();
  gCarrier.reset();
}

void QVView::setLeft(View& v, double x) {
  auto f = v.frame();
  f.origin.x = x;
  v.setFrame(f);
}

void QVView::setTop(View& v, double y) {
  auto f = v.frame();
  f.origin.y = y;
  v.setFrame(f);
}

// Moves the view and never resizes it: with a width of 100, setRight(v, 320) sets left to 220.
// setBottom works the same way with height.
void QVView::setRight(View& v, double right) { setLeft(v, right - width(v)); }

void QVView::setBottom(View& v, double bottom) { setTop(v, bottom - height(v)); }

// Goes through center rather than frame, so only the x coordinate changes and the size is kept.
void QVView::setCenterX(View& v, double x) { v.setCenter({x, v.center().y}); }

void QVView::setCenterY(View& v, double y) { v.setCenter({v.center().x, y}); }

void QVView::setWidth(View& v, double w) {
  auto f = v.frame();
  f.size.width = w;
  v.setFrame(f);
}

void QVView::setHeight(View& v, double h) {
  auto f = v.frame();
  f.size.height = h;
  v.setFrame(f);
}

void QVView::setOrigin(View& v, platform::graphics::Point p) {
  auto f = v.frame();
  f.origin = p;
  v.setFrame(f);
}

void QVView::setSize(View& v, platform::graphics::Size s) {
  auto f = v.frame();
  f.size = s;
  v.setFrame(f);
}

void QVButton::setTitleForNormalState(platform::ui::Button& button, const std::string& title) {
  button.setTitle(title, platform::ui::ControlState::normal);
  // Also writes the title label's text directly, so the label and the normal-state title agree.
  button.titleLabel()->setText(title);
}
