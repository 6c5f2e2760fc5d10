/*
 * Renders everything a person would see into one bitmap at the screen's point size times its
 * scale, and can save that bitmap as a PNG. renderScreen paints black, then the key window's view
 * tree at the window's frame origin, then the shown keyboard, then, if an alert is in front, a dim
 * fill and that alert or action sheet. Popups and system keys are not views here: drawAlert,
 * drawSheet and drawSystemKeys lay out rounded panels, hairlines and key caps and paint them
 * straight into the context. writeScreenPng encodes the rendered picture and gives it to an atomic
 * file write, reporting failures through an optional string.
 */
#include "platform/ui/screen_image.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/context.h"
#include "platform/graphics/font.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace platform::ui {

namespace {

using graphics::BitmapContext;
using graphics::LineBreakMode;
using graphics::TextAlignment;

// Filled over the whole screen before an alert or sheet is drawn, so the window and keyboard
// behind it look dimmed; the panel and hairline colours are what the popups themselves use.
const Color kDim = Color::gray(0, 0.4f);
const Color kPanel = Color::gray(0.97f);
const Color kHairline = Color::gray(0.8f);
const Color kButtonText = Color::rgba(0, 0.478f, 1);
const Color kDestructiveText = Color::fromHex(0xFF3B30);
// Height of every popup button row; alert and sheet heights are sums of this.
constexpr double kButtonHeight = 44;

// One button as it is drawn: bold marks an alert's or sheet's cancel button, and destructive
// switches the title to the destructive colour.
struct PopupButton {
  std::string title;
  bool bold = false;
  bool destructive = false;
};

// Wrapped text, centred, its height as laid out in `width`.
double textHeight(const std::string& text, const Font& font, double width) {
  // Empty text measures zero, so callers can also drop the padding around it; non-empty text is
  // wrapped within width.
  return text.empty() ? 0 : graphics::measureText(text, font, width).height;
}

// Centres one line of the title vertically in r, with 4 points of inset on each side; a long title
// is cut at the tail, not wrapped.
void drawButtonTitle(BitmapContext& ctx, const PopupButton& b, const Rect& r) {
  Font font(17, b.bold);
  double h = font.lineHeight();
  ctx.drawText(b.title, {r.minX() + 4, r.midY() - h / 2, r.width() - 8, h}, font,
               b.destructive ? kDestructiveText : kButtonText, TextAlignment::center, LineBreakMode::truncateTail);
}

// Separators are thin filled rectangles rather than stroked lines, so a height of 0.5 gives a
// half-point rule.
void hairline(BitmapContext& ctx, double x, double y, double w, double h) {
  ctx.setFillColor(kHairline);
  ctx.fillRect({x, y, w, h});
}

// An alert: a rounded panel in the middle of the screen with the title, the
// message and the buttons (two side by side, otherwise one above another).
void drawAlert(BitmapContext& ctx, const AlertLike& alert, const Rect& screen) {
  // The alert is at most 270 wide but keeps 10 points clear of each screen edge, and its text is
  // inset 16 on each side. E.g. a 320-wide screen gives width 270 and textWidth 238.
  const double width = std::min(270.0, screen.width() - 20), textWidth = width - 32;
  const Font titleFont(17, true), messageFont(13);
  std::vector<PopupButton> buttons;
  auto titles = alert.alertButtonTitles();
  // Only an AlertView has a cancel index; any other AlertLike draws all of its buttons in plain
  // weight.
  auto* view = dynamic_cast<const AlertView*>(&alert);
  for (size_t i = 0; i < titles.size(); ++i)
    buttons.push_back({titles[i], view && view->cancelButtonIndex() == static_cast<int>(i), false});
  // Exactly two buttons share one row; one button, or three or more, stack as full-width rows.
  const bool sideBySide = buttons.size() == 2;
  const double titleH = textHeight(alert.alertTitle(), titleFont, textWidth);
  const double messageH = textHeight(alert.alertMessage(), messageFont, textWidth);
  // 20 points above and below the text, plus a 4-point gap only when there are both a title and a
  // message. E.g. titleH 22 and messageH 16 give 82.
  const double textH = 20 + titleH + (titleH > 0 && messageH > 0 ? 4 : 0) + messageH + 20;
  const double buttonsH = buttons.empty() ? 0 : sideBySide ? kButtonHeight : kButtonHeight * buttons.size();
  // The box is centred on the screen. With textH 82 and two side-by-side buttons it is 126 high,
  // so its top sits 63 points above the screen's middle.
  const Rect box{screen.midX() - width / 2, screen.midY() - (textH + buttonsH) / 2, width, textH + buttonsH};

  graphics::Path panel;
  panel.addRoundedRect(box, 7);
  ctx.setFillColor(kPanel);
  ctx.fill(panel);
  double y = box.minY() + 20;
  if (titleH > 0) {
    ctx.drawText(alert.alertTitle(), {box.minX() + 16, y, textWidth, titleH}, titleFont, Color::black(),
                 TextAlignment::center);
    y += titleH + (messageH > 0 ? 4 : 0);
  }
  if (messageH > 0)
    ctx.drawText(alert.alertMessage(), {box.minX() + 16, y, textWidth, messageH}, messageFont, Color::black(),
                 TextAlignment::center);
  // The buttons start right below the text block as measured, whatever was actually drawn.
  y = box.minY() + textH;
  if (sideBySide) {
    hairline(ctx, box.minX(), y, width, 0.5);
    // The vertical rule between the two buttons is shifted by half its 0.5 width so it is centred
    // on the box's middle.
    hairline(ctx, box.midX() - 0.25, y, 0.5, kButtonHeight);
    drawButtonTitle(ctx, buttons[0], {box.minX(), y, width / 2, kButtonHeight});
    drawButtonTitle(ctx, buttons[1], {box.midX(), y, width / 2, kButtonHeight});
    return;
  }
  // Each stacked row gets a rule along its top, so the first rule also separates the buttons from
  // the text.
  for (const auto& b : buttons) {
    hairline(ctx, box.minX(), y, width, 0.5);
    drawButtonTitle(ctx, b, {box.minX(), y, width, kButtonHeight});
    y += kButtonHeight;
  }
}

// An action sheet: rounded panels at the bottom of the screen, the title and
// the buttons in one, the cancel button in its own below.
void drawSheet(BitmapContext& ctx, const AlertLike& sheet, const Rect& screen) {
  // Sheet panels span the screen less 8 points on each side.
  const double margin = 8, width = screen.width() - 2 * margin;
  const Font titleFont(13);
  auto titles = sheet.alertButtonTitles();
  auto* view = dynamic_cast<const ActionSheet*>(&sheet);
  // -1 matches no index, so without an ActionSheet no cancel button is split off.
  const int cancel = view ? view->cancelButtonIndex() : -1;
  std::vector<PopupButton> buttons;
  std::optional<PopupButton> cancelButton;
  for (size_t i = 0; i < titles.size(); ++i) {
    // The destructive flag is set by index, so a cancel button at the destructive index also draws
    // in the destructive colour.
    PopupButton b{titles[i], false, view && view->destructiveButtonIndex() == static_cast<int>(i)};
    if (static_cast<int>(i) == cancel) {
      b.bold = true;
      cancelButton = b;
    } else {
      buttons.push_back(b);
    }
  }
  // The title area adds 14 points above and below the wrapped title; a sheet without a title has
  // no title area at all.
  const double titleH = sheet.alertTitle().empty() ? 0 : textHeight(sheet.alertTitle(), titleFont, width - 32) + 28;
  const double mainH = titleH + kButtonHeight * buttons.size();
  // bottom moves up as panels are placed: the cancel panel first, 8 points above the screen's
  // bottom, then the main panel 8 points above that.
  double bottom = screen.maxY() - margin;
  auto panel = [&](const Rect& r) {
    graphics::Path p;
    p.addRoundedRect(r, 4);
    ctx.setFillColor(kPanel);
    ctx.fill(p);
  };
  if (cancelButton) {
    Rect r{margin, bottom - kButtonHeight, width, kButtonHeight};
    panel(r);
    drawButtonTitle(ctx, *cancelButton, r);
    bottom = r.minY() - margin;
  }
  // A sheet with only a cancel button, or with nothing, has no main panel to draw.
  if (mainH <= 0) return;
  const Rect box{margin, bottom - mainH, width, mainH};
  panel(box);
  double y = box.minY();
  if (titleH > 0) {
    // The title rect takes back the 28 points of padding that titleH includes.
    ctx.drawText(sheet.alertTitle(), {box.minX() + 16, y + 14, width - 32, titleH - 28}, titleFont,
                 Color::gray(0.56f), TextAlignment::center);
    y += titleH;
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    // There is no rule above the first button unless a title sits above it.
    if (i > 0 || titleH > 0) hairline(ctx, box.minX(), y, width, 0.5);
    drawButtonTitle(ctx, buttons[i], {box.minX(), y, width, kButtonHeight});
    y += kButtonHeight;
  }
}

const Color kKeyboardBack = Color::fromHex(0xD1D5DB);
const Color kKeyCap = Color::white();
const Color kKeyCapDark = Color::fromHex(0xADB3BC);

// Single-character titles get a larger font than word titles; text that is too wide is clipped,
// not truncated.
void drawKey(BitmapContext& ctx, const Rect& r, const std::string& title, bool dark) {
  graphics::Path p;
  p.addRoundedRect(r, 5);
  ctx.setFillColor(dark ? kKeyCapDark : kKeyCap);
  ctx.fill(p);
  const Font font(title.size() == 1 ? 22 : 15);
  const double h = font.lineHeight();
  ctx.drawText(title, {r.minX(), r.midY() - h / 2, r.width(), h}, font, Color::black(), TextAlignment::center,
               LineBreakMode::clip);
}

// The system keys in `area`: a digit pad for the number types, letters otherwise.
void drawSystemKeys(BitmapContext& ctx, KeyboardType type, const Rect& area) {
  const double gap = 6;
  if (isDigitPad(type)) {
    // The bottom-left slot has a title only on the decimal pad; an empty title leaves that slot
    // undrawn.
    const char* rows[4][3] = {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"},
                              {type == KeyboardType::decimalPad ? "." : "", "0", "删除"}};
    // Three columns and four rows with gaps at both edges: 4 gaps across and 5 down. E.g. a 320 by
    // 216 area gives keys about 98.7 by 46.5.
    const double w = (area.width() - gap * 4) / 3, h = (area.height() - gap * 5) / 4;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) {
        const Rect key{area.minX() + gap + c * (w + gap), area.minY() + gap + r * (h + gap), w, h};
        const std::string title = rows[r][c];
        // In the bottom row only the middle key is light; the keys on either side of it use the
        // dark cap.
        if (!title.empty()) drawKey(ctx, key, title, r == 3 && c != 1);
      }
    return;
  }
  const std::string rows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  // Key width fits ten keys and 11 gaps; height uses a four-row split, so the three letter rows
  // leave one row for the wide bottom keys. E.g. a width of 320 gives 25.4-point keys.
  const double w = (area.width() - gap * 11) / 10, h = (area.height() - gap * 5) / 4;
  for (int r = 0; r < 3; ++r) {
    // Each row is centred by its width of n keys and n - 1 gaps. E.g. with 25.4-point keys the
    // ten-key row starts one gap in, while the nine-key row spans 276.6 and starts 21.7 in.
    const double left = area.minX() + (area.width() - rows[r].size() * (w + gap) + gap) / 2;
    for (size_t c = 0; c < rows[r].size(); ++c)
      drawKey(ctx, {left + c * (w + gap), area.minY() + gap + r * (h + gap), w, h}, rows[r].substr(c, 1), false);
  }
  // The side keys are two and a half key-plus-gap widths less one gap, and the space bar takes
  // what remains between them, with a gap on each side.
  const double y = area.minY() + gap + 3 * (h + gap), side = (w + gap) * 2.5 - gap;
  drawKey(ctx, {area.minX() + gap, y, side, h}, "123", true);
  drawKey(ctx, {area.minX() + gap * 2 + side, y, area.width() - gap * 4 - side * 2, h}, "空格", false);
  drawKey(ctx, {area.maxX() - gap - side, y, side, h}, ShownKeyboard::kReturnKeyTitle, true);
}

// The keyboard across the bottom of the screen, above the app's window as on
// the phone: the accessory view, then the input view or the system keys.
void drawKeyboard(BitmapContext& ctx, const ShownKeyboard& keyboard) {
  ctx.setFillColor(kKeyboardBack);
  ctx.fillRect(keyboard.frame);
  double y = keyboard.frame.minY();
  // The accessory view stacks above the input view. Each view is drawn in its own saved state,
  // translated so that its origin lands at the keyboard's left edge and the running y.
  for (const auto& view : {keyboard.accessoryView, keyboard.inputView}) {
    if (!view) continue;
    view->layoutIfNeeded();
    ctx.saveState();
    ctx.translateBy(keyboard.frame.minX(), y);
    view->renderInContext(ctx);
    ctx.restoreState();
    // y moves down by each drawn view's bounds height, and the system keys fill from there to the
    // bottom of the frame.
    y += view->bounds().height();
  }
  // The system keys appear only when there is no input view, with or without an accessory view.
  if (!keyboard.inputView)
    drawSystemKeys(ctx, keyboard.type, {keyboard.frame.minX(), y, keyboard.frame.width(), keyboard.frame.maxY() - y});
}

}  // namespace

graphics::Image renderScreen() {
  const Rect screen = Screen::bounds();
  BitmapContext ctx(screen.size, Screen::scale());
  // Black shows wherever the window does not draw.
  ctx.setFillColor(Color::black());
  ctx.fillRect(screen);
  auto app = Application::shared();
  // A key window that is not visible draws nothing, so the screen stays black under any keyboard
  // or popup.
  if (auto window = app->keyWindow(); window && window->isVisible()) {
    window->layoutIfNeeded();
    ctx.saveState();
    // The window renders in its own coordinates, so the context is shifted to its frame origin and
    // restored afterwards.
    ctx.translateBy(window->frame().origin.x, window->frame().origin.y);
    window->renderInContext(ctx);
    ctx.restoreState();
  }
  // The keyboard is drawn after the window so that it covers the window's bottom.
  if (auto keyboard = shownKeyboard()) drawKeyboard(ctx, *keyboard);
  // Only the front-most alert is drawn, after the dim fill, so both the window and the keyboard
  // appear dimmed behind it.
  if (auto alert = app->topAlert()) {
    ctx.setFillColor(kDim);
    ctx.fillRect(screen);
    // Any kind other than "sheet" is drawn as a centred alert.
    if (alert->alertKind() == "sheet") {
      drawSheet(ctx, *alert, screen);
    } else {
      drawAlert(ctx, *alert, screen);
    }
  }
  return ctx.makeImage();
}

bool writeScreenPng(const std::string& path, std::string* error) {
  // Stores the reason when the caller asked for one and always yields false, so each failure path
  // is a single return.
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (path.empty()) return fail("no file name");
  std::vector<uint8_t> png = graphics::encodePNG(renderScreen());
  // An empty encoding counts as failure, and nothing is written.
  if (png.empty()) return fail("the screen could not be encoded");
  Error err;
  // The atomic write leaves no partial file; its error description becomes the reason.
  if (!files::writeFileAtomically(std::filesystem::path(path), png, files::Protection::Normal, &err))
    return fail(err.localizedDescription());
  return true;
}

}  // namespace platform::ui
