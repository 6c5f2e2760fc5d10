#pragma once
// Menus on the reader's display: the caller's menu tree, its flattened
// entries, and the commands that show a menu (A10F), store one (A110, with or
// without a MAC) and run the stored one (A111).
//
// A menu command is built whole by its factory and does not follow later
// changes of the tree. A tree the reader could not tell apart is never sent:
// the factory pushes the reason on the shared error stack and answers nullptr
// for a node with more than nine children, more than four levels below the
// top, a node that is its own descendant, a tree handed over by a node that is
// not its top (or none), and a name or code that cannot be encoded.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// One node of a menu tree, as the menu commands read it.
class NLMenu {
 public:
  virtual ~NLMenu() = default;
  virtual std::string menuName() const = 0;
  virtual std::string eCode() const = 0;
  // A copy of the children, in display order.
  virtual std::vector<std::shared_ptr<NLMenu>> subMenu() const = 0;
  virtual void addSubMenu(std::shared_ptr<NLMenu> menu) = 0;
  // Index 0 .. number of children; any other index (or a leaf) changes nothing.
  virtual void insertSubMenuByIndex(int32_t index, std::shared_ptr<NLMenu> menu) = 0;
  // Removes and answers the child at the index; nothing for an index outside
  // the list (or a leaf), which then stays unchanged.
  virtual std::shared_ptr<NLMenu> removeSubMenuByIndex(int32_t index) = 0;
  // Removes every occurrence; false on a leaf.
  virtual bool removeSubMenu(const std::shared_ptr<NLMenu>& menu) = 0;
  virtual bool isLeaf() const = 0;
  virtual bool isTop() const = 0;
};

class NLAbstractMenu : public platform::Object, public NLMenu {
 public:
  // A top node: no name, no code, not a leaf.
  NLAbstractMenu() = default;
  NLAbstractMenu(std::string eCode, std::string name, bool isLeaf)
      : name(std::move(name)), eCodeStr(std::move(eCode)), bLeaf(isLeaf), bRoot(false) {}

  std::string menuName() const override { return name; }
  std::string eCode() const override { return eCodeStr; }
  std::vector<std::shared_ptr<NLMenu>> subMenu() const override { return children; }
  void addSubMenu(std::shared_ptr<NLMenu> menu) override;
  void insertSubMenuByIndex(int32_t index, std::shared_ptr<NLMenu> menu) override;
  std::shared_ptr<NLMenu> removeSubMenuByIndex(int32_t index) override;
  bool removeSubMenu(const std::shared_ptr<NLMenu>& menu) override;
  bool isLeaf() const override { return bLeaf; }
  bool isTop() const override { return bRoot; }
  // "menu[name:%@,eCode:%@,isTop:%@,isLeaf:%@]", flags as 1 or 0.
  std::string description() const;

  std::string name;
  std::string eCodeStr;  // at most five characters
  std::vector<std::shared_ptr<NLMenu>> children;
  bool bLeaf = false;
  bool bRoot = true;

  KUVARO_CLASS(NLAbstractMenu)
};

class NLMenuObj : public NLAbstractMenu {
 public:
  using NLAbstractMenu::NLAbstractMenu;
  static std::shared_ptr<NLMenuObj> initWithECode(std::string eCode, std::string name, bool isLeaf);
  // A sub-list (not a leaf); with a parent, appended to its children.
  static std::shared_ptr<NLMenuObj> createSubListMenuWithECode(std::string eCode, std::string name);
  static std::shared_ptr<NLMenuObj> createSubListMenu(const std::shared_ptr<NLMenu>& parent, std::string eCode,
                                                      std::string name);
  // A leaf; with a parent, appended to its children.
  static std::shared_ptr<NLMenuObj> createButtonMenu(std::string eCode, std::string name);
  static std::shared_ptr<NLMenuObj> createButtonMenu(const std::shared_ptr<NLMenu>& parent, std::string eCode,
                                                     std::string name);
  KUVARO_CLASS(NLMenuObj)
};

class NLMenuRoot : public NLAbstractMenu {
 public:
  static std::shared_ptr<NLMenuRoot> newInstance() { return std::make_shared<NLMenuRoot>(); }
  KUVARO_CLASS(NLMenuRoot)
};

// One entry of a flattened tree.
class NLInnerMenuRef : public platform::Object {
 public:
  NLInnerMenuRef() = default;
  // Copies the node's name and code as they are now.
  NLInnerMenuRef(std::optional<std::string> level, std::shared_ptr<NLMenu> menu);

  std::optional<std::string> level;  // decimal ordinals from the top; none for the top node
  std::shared_ptr<NLMenu> menu;
  std::string content;
  std::string eCode;
  bool hasChild = false;
  std::string description() const;  // "menuref:[level:%@,menu:%@]"

  KUVARO_CLASS(NLInnerMenuRef)
};

// --- A10F show a menu --------------------------------------------------------

class NLCmdShowMenuResponse : public NLAbstractSuccessResponse {
 public:
  int32_t keycode = 0;
  std::string eCodeStr;
  std::string eCode() const { return eCodeStr; }
  bool isDeviceCanceled() const { return keycode == 27; }
  bool isTimeout() const { return keycode == 252; }
  NL_DECLARE_FIELDS(NLCmdShowMenuResponse)
};

class NLCmdShowMenu : public NLCommonDeviceCommand {
 public:
  // The time-out is normalised: while above 1000 it is divided by 1000, then
  // above 125 becomes 125 and negative becomes 60.
  static std::shared_ptr<NLCmdShowMenu> initWithMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout);
  static int32_t normalizedTimeout(int32_t timeout);

  std::vector<std::shared_ptr<NLInnerMenuRef>> container;       // payload order
  std::map<std::string, std::shared_ptr<NLMenu>> menucontext;  // five-character code -> node
  int32_t timeout = 0;
  int32_t menuNum = 0;
  platform::Bytes menuPayload;

  NL_DECLARE_COMMAND(NLCmdShowMenu)

 protected:
  // Flattens the tree into container, menucontext, menuNum and menuPayload;
  // false (the reason pushed) when the tree cannot be sent.
  bool buildFromMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout);
};

// --- A110 store a menu -------------------------------------------------------

class NLCmdLoadMenuResponse : public NLAbstractSuccessResponse {
 public:
  int32_t loadResult = 0;  // 0..3: codes 00, FF, FE, FD
  NL_DECLARE_FIELDS(NLCmdLoadMenuResponse)
};

class NLCmdLoadMenu : public NLCmdShowMenu {
 public:
  static std::shared_ptr<NLCmdLoadMenu> initWithMenu(const std::shared_ptr<NLMenu>& menu, int32_t timeout);
  NL_DECLARE_COMMAND(NLCmdLoadMenu)
};

class NLCmdLoadMenuWithMacResponse : public NLCmdLoadMenuResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdLoadMenuWithMacResponse)
};

class NLCmdLoadMenuWithMac : public NLCmdLoadMenu {
 public:
  static std::shared_ptr<NLCmdLoadMenuWithMac> initWithMenu(const std::shared_ptr<NLMenu>& menu, int32_t macIndex,
                                                            platform::Bytes macRandom, platform::Bytes mac,
                                                            int32_t timeout);
  int32_t macIndex = 0;
  platform::Bytes random;
  platform::Bytes mac;
  NL_DECLARE_COMMAND(NLCmdLoadMenuWithMac)
};

// --- A111 run the stored menu ------------------------------------------------

class NLCmdLaunchMenuResponse : public NLAbstractSuccessResponse {
 public:
  int32_t keycode = 0;
  std::string eCode;
  bool isDeviceCanceled() const { return keycode == 27; }
  bool isTimeout() const { return keycode == 252; }
  bool isMacError() const { return keycode == 254; }
  bool isNoMenu() const { return keycode == 255; }
  NL_DECLARE_FIELDS(NLCmdLaunchMenuResponse)
};

// A choice the reader reports from its stored menu on its own.
class NLCmdLaunchMenuNotificationResponse : public NLCmdLaunchMenuResponse {
 public:
  int32_t processRslt() const override { return 3; }
  bool isUserCanceled() const override { return false; }
  bool isSuccess() const override { return false; }
  NLErrorPtr exceptionError() const override { return nullptr; }
  NL_DECLARE_FIELDS(NLCmdLaunchMenuNotificationResponse)
};

class NLCmdLaunchMenu : public NLCommonDeviceCommand {
 public:
  // The time-out goes unchanged.
  static std::shared_ptr<NLCmdLaunchMenu> initWithTimeout(int32_t timeout);
  int32_t timeout = 0;
  NL_DECLARE_COMMAND(NLCmdLaunchMenu)
};
