/*
 * Turns a tree of menu nodes into the payload of the reader's show, load and load-with-MAC menu
 * commands, and declares those commands' fields. Nodes are made by the NLMenuObj factories and
 * linked through addSubMenu. A command's initWithMenu then walks the tree from its top node, depth
 * first. It gives each node a level string of child ordinals and fills menucontext, which maps
 * each five-character code to its node. Each entry is then encoded in visiting order. A broken
 * rule pushes a reason on the shared exception stack and makes initWithMenu return nullptr.
 */
#include "MTypeSDK/RIRUD/NLMenuCommands.h"

#include <algorithm>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "platform/foundation/text.h"

using platform::Bytes;

namespace {

using nlserializers::kInteger;
using nlserializers::kByteArr;
using nlserializers::kString;

// The payload gives each level four digits, one per ordinal: deeper trees or
// more children per node would make levels the reader cannot tell apart.
constexpr size_t kMaxChildren = 9;
// The root is depth 0, so entries may sit at depths 1 to 4, matching the four level digits.
constexpr size_t kMaxDepth = 4;
// Codes are padded to exactly this many characters and must also encode to exactly this many
// bytes.
constexpr size_t kCodeLength = 5;
// The limit applies to the GB18030-encoded name, in bytes rather than characters.
constexpr size_t kMaxNameBytes = 20;

bool refuse(const std::string& reason) {
  // Always returns false, so each check can end with `return refuse(...)`. The reason is pushed on
  // the process-wide stack for the caller to read.
  NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(reason));
  return false;
}

const std::string kNotGbk = "0 : cann't convert string to data by GBK";

}  // namespace

// --- Tree --------------------------------------------------------------------

void NLAbstractMenu::addSubMenu(std::shared_ptr<NLMenu> menu) {
  // A leaf, or a null child, is ignored silently; no reason is pushed.
  if (bLeaf || !menu) return;
  children.push_back(std::move(menu));
}

void NLAbstractMenu::insertSubMenuByIndex(int32_t index, std::shared_ptr<NLMenu> menu) {
  // An index equal to the size appends. Anything outside 0..size is ignored.
  if (bLeaf || !menu || index < 0 || static_cast<size_t>(index) > children.size()) return;
  children.insert(children.begin() + index, std::move(menu));
}

std::shared_ptr<NLMenu> NLAbstractMenu::removeSubMenuByIndex(int32_t index) {
  if (bLeaf || index < 0 || static_cast<size_t>(index) >= children.size()) return nullptr;
  // The node is copied out before erase so the caller receives it.
  auto removed = children[static_cast<size_t>(index)];
  children.erase(children.begin() + index);
  return removed;
}

bool NLAbstractMenu::removeSubMenu(const std::shared_ptr<NLMenu>& menu) {
  if (bLeaf) return false;
  // Removes every occurrence of that pointer. It returns true even when none was present.
  std::erase(children, menu);
  return true;
}

std::string NLAbstractMenu::description() const {
  return "menu[name:" + name + ",eCode:" + eCodeStr + ",isTop:" + (bRoot ? "1" : "0") +
         ",isLeaf:" + (bLeaf ? "1" : "0") + "]";
}

std::shared_ptr<NLMenuObj> NLMenuObj::initWithECode(std::string eCode, std::string name, bool isLeaf) {
  return std::make_shared<NLMenuObj>(std::move(eCode), std::move(name), isLeaf);
}

std::shared_ptr<NLMenuObj> NLMenuObj::createSubListMenuWithECode(std::string eCode, std::string name) {
  return initWithECode(std::move(eCode), std::move(name), false);
}

std::shared_ptr<NLMenuObj> NLMenuObj::createSubListMenu(const std::shared_ptr<NLMenu>& parent, std::string eCode,
                                                        std::string name) {
  auto node = createSubListMenuWithECode(std::move(eCode), std::move(name));
  if (parent) parent->addSubMenu(node);
  return node;
}

std::shared_ptr<NLMenuObj> NLMenuObj::createButtonMenu(std::string eCode, std::string name) {
  return initWithECode(std::move(eCode), std::move(name), true);
}

std::shared_ptr<NLMenuObj> NLMenuObj::createButtonMenu(const std::shared_ptr<NLMenu>& parent, std::string eCode,
                                                       std::string name) {
  auto node = createButtonMenu(std::move(eCode), std::move(name));
  if (parent) parent->addSubMenu(node);
  return node;
}

NLInnerMenuRef::NLInnerMenuRef(std::optional<std::string> level, std::shared_ptr<NLMenu> menu)
    : level(std::move(level)), menu(std::move(menu)) {
  // The display fields are copied once here, so later changes to the node do not alter an already
  // built reference.
  if (this->menu) {
    content = this->menu->menuName();
    eCode = this->menu->eCode();
    hasChild = !this->menu->isLeaf();
  }
}

std::string NLInnerMenuRef::description() const {
  std::string node = "(null)";
  // Only nodes derived from NLAbstractMenu have a description; any other node prints as (null).
  if (auto object = std::dynamic_pointer_cast<NLAbstractMenu>(menu)) node = object->description();
  return "menuref:[level:" + level.value_or("(null)") + ",menu:" + node + "]";
}

// --- Flattening and payload --------------------------------------------------

namespace {

// Holds references to the command's own container and menucontext, so the walk fills them in
// place.
struct Flattener {
  std::vector<std::shared_ptr<NLInnerMenuRef>>& container;
  std::map<std::string, std::shared_ptr<NLMenu>>& context;
  std::vector<const NLMenu*> path;  // the nodes above the one visited

  // Each node before its children, depth first.
  bool visit(const std::shared_ptr<NLInnerMenuRef>& entry, size_t depth) {
    const NLMenu* node = entry->menu.get();
    // The top node is never an entry itself; only its descendants are sent.
    if (!node->isTop()) {
      container.push_back(entry);
      // Only a full five-character code can be answered back; a node without
      // one is shown but its children are not.
      if (platform::text::utf16Length(entry->eCode) != kCodeLength) return true;
      // A later node with the same code replaces the earlier one in the context.
      context[entry->eCode] = entry->menu;
    }
    if (!entry->hasChild) return true;
    const auto children = entry->menu->subMenu();
    if (children.empty()) return true;
    // Checked before descending, so ten children fail here even if each child would be valid.
    if (children.size() > kMaxChildren) return refuse("menu node has more than 9 children!");
    // With the root at depth 0, a node at depth 4 that has children is refused, because those
    // children would reach depth 5.
    if (depth + 1 > kMaxDepth) return refuse("menu deeper than 4 levels!");
    path.push_back(node);
    for (size_t i = 0; i < children.size(); ++i) {
      const auto& child = children[i];
      if (!child) continue;
      // Node addresses are compared, so a node reached again through its own subtree is refused
      // instead of recursing forever.
      if (std::find(path.begin(), path.end(), child.get()) != path.end()) {
        return refuse("menu node is its own descendant!");
      }
      // Ordinals count from 1 and also count skipped null children. For example, the second child
      // of entry '13' gets level '132'.
      const std::string level = entry->level.value_or("") + std::to_string(i + 1);
      // A refusal anywhere below stops the whole walk.
      if (!visit(std::make_shared<NLInnerMenuRef>(level, child), depth + 1)) return false;
    }
    path.pop_back();
    return true;
  }
};

bool appendEntry(Bytes& out, const NLInnerMenuRef& entry) {
  // The level is padded on the right, so '13' becomes '1300' before BCD packing. A missing level
  // or a failed pad is refused.
  const auto level = NLISOUtils::padright(entry.level.value_or(""), 4, '0');
  if (!entry.level || !level) return refuse("menu deeper than 4 levels!");
  const Bytes levelBytes = NLISOUtils::str2bcd(*level, false);
  auto name = platform::text::encode(entry.content, platform::text::Encoding::GB18030);
  // An empty name would leave an entry the reader shows as nothing.
  if (!name || name->empty()) return refuse(kNotGbk);
  if (name->size() > kMaxNameBytes) return refuse("conotent length should be below to 20!");
  // Counting UTF-16 units rejects long codes before padding. A short code is left-padded, so '12'
  // becomes '00012'.
  if (platform::text::utf16Length(entry.eCode) > kCodeLength) return refuse("eCode length be below to 5!");
  const auto code = NLISOUtils::padleft(entry.eCode, static_cast<int32_t>(kCodeLength), '0');
  auto codeBytes = code ? platform::text::encode(*code, platform::text::Encoding::GB18030) : std::nullopt;
  if (!codeBytes) return refuse(kNotGbk);
  // A code of wide characters would move every later byte of the payload.
  if (codeBytes->size() != kCodeLength) return refuse("eCode length be below to 5!");
  // The field holds the name's byte count, not its character count.
  const Bytes nameLength = *NLISOUtils::intToBCD(static_cast<int32_t>(name->size()), 4, true);

  // Each entry is laid out as level, child flag byte, name length, name and code, in that order.
  out.insert(out.end(), levelBytes.begin(), levelBytes.end());
  out.push_back(entry.hasChild ? 0x01 : 0x00);
  out.insert(out.end(), nameLength.begin(), nameLength.end());
  out.insert(out.end(), name->begin(), name->end());
  out.insert(out.end(), codeBytes->begin(), codeBytes->end());
  return true;
}

}  // namespace

int32_t NLCmdShowMenu::normalizedTimeout(int32_t timeout) {
  while (timeout > 1000) timeout /= 1000;
  // After that, values are capped at 125 and a negative becomes 60; 0 stays 0.
  if (timeout > 125) timeout = 125;
  if (timeout < 0) timeout = 60;
  return timeout;
}

bool NLCmdShowMenu::buildFromMenu(const std::shared_ptr<NLMenu>& menu, int32_t rawTimeout) {
  // Cleared first so that a rebuild starts empty. After a refusal, both may still hold part of the
  // tree.
  container.clear();
  menucontext.clear();
  if (!menu || !menu->isTop()) return refuse("menu must be handed over by its top node!");
  Flattener flattener{container, menucontext, {}};
  // The top reference has no level, so its children get levels '1' to '9'.
  if (!flattener.visit(std::make_shared<NLInnerMenuRef>(std::nullopt, menu), 0)) return false;
  // The timeout is set before encoding, so a failed encode still leaves it changed.
  timeout = normalizedTimeout(rawTimeout);
  Bytes payload;
  for (const auto& entry : container)
    if (!appendEntry(payload, *entry)) return false;
  // Counts every entry, including nodes whose children were skipped for lacking a full code.
  menuNum = static_cast<int32_t>(container.size());
  menuPayload = std::move(payload);
  return true;
}

std::shared_ptr<NLCmdShowMenu> NLCmdShowMenu::initWithMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout) {
  auto cmd = std::make_shared<NLCmdShowMenu>();
  // Show and load share buildFromMenu; only the command code differs.
  return cmd->buildFromMenu(menu, timeout) ? cmd : nullptr;
}

std::shared_ptr<NLCmdLoadMenu> NLCmdLoadMenu::initWithMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout) {
  auto cmd = std::make_shared<NLCmdLoadMenu>();
  return cmd->buildFromMenu(menu, timeout) ? cmd : nullptr;
}

std::shared_ptr<NLCmdLoadMenuWithMac> NLCmdLoadMenuWithMac::initWithMenu(const std::shared_ptr<NLMenu>& menu,
                                                                         int32_t macIndex, Bytes macRandom,
                                                                         Bytes mac, int32_t timeout) {
  auto cmd = std::make_shared<NLCmdLoadMenuWithMac>();
  // The MAC fields are set only after the menu has been built successfully.
  if (!cmd->buildFromMenu(menu, timeout)) return nullptr;
  cmd->macIndex = macIndex;
  cmd->random = std::move(macRandom);
  cmd->mac = std::move(mac);
  return cmd;
}

std::shared_ptr<NLCmdLaunchMenu> NLCmdLaunchMenu::initWithTimeout(int32_t timeout) {
  auto cmd = std::make_shared<NLCmdLaunchMenu>();
  // Stored as given; unlike the menu builds, no normalization is applied.
  cmd->timeout = timeout;
  return cmd;
}

// --- Declarations ------------------------------------------------------------

KUVARO_DEFINE_CLASS(NLAbstractMenu, platform::Object,
    .field("name", &NLAbstractMenu::name)
    .field("eCodeStr", &NLAbstractMenu::eCodeStr)
    .field("bLeaf", &NLAbstractMenu::bLeaf)
    .field("bRoot", &NLAbstractMenu::bRoot))
KUVARO_DEFINE_CLASS(NLMenuObj, NLAbstractMenu)
KUVARO_DEFINE_CLASS(NLMenuRoot, NLAbstractMenu)
KUVARO_DEFINE_CLASS(NLInnerMenuRef, platform::Object,
    .field("content", &NLInnerMenuRef::content)
    .field("eCode", &NLInnerMenuRef::eCode)
    .field("hasChild", &NLInnerMenuRef::hasChild))

NL_DEFINE_FIELDS(NLCmdShowMenuResponse, NLAbstractSuccessResponse,
    .fixed("keycode", &NLCmdShowMenuResponse::keycode, 0, 1, kInteger, "返回按键")
    .fixed("eCodeStr", &NLCmdShowMenuResponse::eCodeStr, 1, 5, kString, "返回的处理码"))
NL_DEFINE_COMMAND(NLCmdShowMenu, NLCommonDeviceCommand, "A10F", NLCmdShowMenuResponse,
    .fixed("timeout", &NLCmdShowMenu::timeout, 0, 1, kInteger, "超时时间")
    .fixed("menuNum", &NLCmdShowMenu::menuNum, 1, 1, kInteger, "菜单个数")
    .variable("menuPayload", &NLCmdShowMenu::menuPayload, 2, 1024, kByteArr, "菜单包")
    .property("container", &NLCmdShowMenu::container))

NL_DEFINE_FIELDS(NLCmdLoadMenuResponse, NLAbstractSuccessResponse,
    .fixed("loadResult", &NLCmdLoadMenuResponse::loadResult, 0, 1, NLSerializerOf<NLLoadMenuResultSerializer>,
           "菜单下载结果"))
NL_DEFINE_COMMAND(NLCmdLoadMenu, NLCmdShowMenu, "A110", NLCmdLoadMenuResponse)

NL_DEFINE_FIELDS(NLCmdLoadMenuWithMacResponse, NLCmdLoadMenuResponse)
NL_DEFINE_COMMAND(NLCmdLoadMenuWithMac, NLCmdLoadMenu, "A110", NLCmdLoadMenuWithMacResponse,
    .fixed("macIndex", &NLCmdLoadMenuWithMac::macIndex, 3, 1, kInteger, "MAC密钥索引")
    .variable("random", &NLCmdLoadMenuWithMac::random, 4, 8, kByteArr, "MAC分散随机数")
    .variable("mac", &NLCmdLoadMenuWithMac::mac, 5, 8, kByteArr, "菜单MAC"))

NL_DEFINE_FIELDS(NLCmdLaunchMenuResponse, NLAbstractSuccessResponse,
    .fixed("keycode", &NLCmdLaunchMenuResponse::keycode, 0, 1, kInteger, "返回按键")
    .fixed("eCode", &NLCmdLaunchMenuResponse::eCode, 1, 5, kString, "返回的处理码"))
NL_DEFINE_FIELDS(NLCmdLaunchMenuNotificationResponse, NLCmdLaunchMenuResponse)
NL_DEFINE_NOTIFIED_COMMAND(NLCmdLaunchMenu, NLCommonDeviceCommand, "A111", NLCmdLaunchMenuResponse,
    NLCmdLaunchMenuNotificationResponse,
    .fixed("timeout", &NLCmdLaunchMenu::timeout, 0, 1, kInteger, "超时时间"))
