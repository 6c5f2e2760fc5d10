#pragma once
// An HTML page laid out and drawn for the web view. The layout is litehtml's
// (HTML parsing, CSS cascade, block and inline layout, lists, tables); this
// side is its document container: fonts, text, pictures and painting all go
// through platform/graphics, so a page looks like the rest of the screen.
//
// A page reads nothing outside the app bundle's resources: pictures are
// loaded only from files inside the folder it is given, and nothing is ever
// fetched from the network. Main thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/context.h"
#include "platform/graphics/geometry.h"
#include "platform/ui/view.h"

namespace platform::ui {

// Errors of page loading.
inline constexpr std::string_view kWebErrorDomain = "platform.ui.web";
inline constexpr int64_t kWebFileNotFound = -1100;        // no readable file at that address
inline constexpr int64_t kWebFileOutsideResources = -1102;  // a file the app may not show

// The file a "file:" address names when that file lies inside `root` (links
// and ".." resolved first, "%XX" escapes decoded); nothing for any other
// address, scheme or place.
std::optional<std::filesystem::path> fileInsideFolder(std::string_view url, const std::filesystem::path& root);

class WebPage {
 public:
  // One block of text as a reader meets it: the element that holds it ("h1",
  // "p", "li" ...), its words (a list item's marker first), and where it is on
  // the page.
  struct Block {
    std::string tag;
    std::string text;
    graphics::Rect frame;
  };

  // `baseURL`: the page's own address (a path or a file: URL) that relative
  // references resolve against; `resources`: the only folder pictures may
  // come from.
  WebPage(std::string_view html, std::string baseURL, std::filesystem::path resources);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Lays the page out `width` points wide in a viewport of that size; answers
  // the page's height.
  double layout(double width, double viewportHeight);
  double width() const;
  double height() const;
  // The <title>.
  const std::string& title() const;
  // Paints the page with its top-left at the context's origin; only what
  // meets `clip` (page coordinates) is drawn.
  void draw(graphics::BitmapContext& ctx, const graphics::Rect& clip) const;
  // The page's text, block by block in reading order.
  std::vector<Block> blocks() const;

 private:
  class Container;
  std::unique_ptr<Container> container_;
};

// The content of a web view's scroll view: the page, drawn at its laid-out size.
class WebPageView : public View {
 public:
  void setPage(std::shared_ptr<WebPage> page) { page_ = std::move(page); }
  const std::shared_ptr<WebPage>& page() const { return page_; }
  void draw(graphics::BitmapContext& ctx) const override;
  KUVARO_CLASS(WebPageView)

 private:
  std::shared_ptr<WebPage> page_;
};

}  // namespace platform::ui
