#pragma once
// The first-run user guide: six full-screen pictures swiped through, with a
// page indicator and a button on the last page. As the root content (first
// run) its button starts the login; pushed from the version-information page
// with doneToBack it returns there instead.
//
// QVGuideView is a one-picture overlay handed out at most a given number of
// times per token (nothing in the app shows it yet). Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/QVImageListView.h"
#include "app/ui/QVViewController.h"

class QVUserGuideViewController : public QVViewController, public QVImageListViewDelegate {
 public:
  static constexpr double kButtonFadeDuration = 0.25;
  // The guide's pictures for the running screen.
  static std::vector<std::string> guideImageNames();

  void configureView() override;
  void viewWillAppear(bool animated) override;
  void imageListViewDidMoveToPageAtIndex(QVImageListView& view, int64_t index) override;
  void didDone(const std::shared_ptr<platform::Object>& sender);

  bool doneToBack() const { return doneToBack_; }
  void setDoneToBack(bool b) { doneToBack_ = b; }
  std::shared_ptr<QVImageListView> imageListView() const { return imageListView_.lock(); }
  void setImageListView(std::weak_ptr<QVImageListView> v) { imageListView_ = std::move(v); }
  std::shared_ptr<platform::ui::Button> doneButton() const { return doneButton_.lock(); }
  void setDoneButton(std::weak_ptr<platform::ui::Button> b) { doneButton_ = std::move(b); }

  KUVARO_CLASS(QVUserGuideViewController)

 private:
  bool doneToBack_ = false;
  std::weak_ptr<QVImageListView> imageListView_;
  std::weak_ptr<platform::ui::Button> doneButton_;
};

class QVGuideView : public platform::ui::View {
 public:
  static constexpr const char* kUserDefaultGuideViewMaxCountToken = "kUserDefaultGuideViewMaxCountToken";
  static constexpr double kFadeDuration = 0.35;

  // nullptr once the token's count has reached maxCount; without a token the
  // count is neither read nor written.
  static std::shared_ptr<QVGuideView> guideViewWithNibNamed(const std::string& nibName, int32_t maxCount,
                                                            const std::optional<std::string>& token);
  // Fades in over the whole window.
  void show();
  // Fades out and leaves the window.
  void didTapGuideView(const std::shared_ptr<platform::Object>& sender);

  std::shared_ptr<platform::ui::ImageView> imageView() const { return imageView_.lock(); }
  void setImageView(std::weak_ptr<platform::ui::ImageView> v) { imageView_ = std::move(v); }

  KUVARO_CLASS(QVGuideView)

 private:
  std::weak_ptr<platform::ui::ImageView> imageView_;
};
