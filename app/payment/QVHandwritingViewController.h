#pragma once
// Signature capture: the pad records the cardholder's strokes as one path,
// and the screen accepts a signature only with at least three long strokes
// (first and last touch at least 20 points apart), then hands a picture of
// the strokes to its delegate and goes back. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "app/payment/QVPaymentDelegates.h"
#include "app/ui/QVViewController.h"
#include "platform/graphics/path.h"
#include "platform/ui/controls.h"

class QVHandwritingView : public platform::ui::View {
 public:
  static constexpr double kLongStroke = 20;
  static constexpr double kLineWidth = 1;

  QVHandwritingView();
  explicit QVHandwritingView(platform::graphics::Rect frame);
  // The pad of the nib "QVHandwritingView".
  static std::shared_ptr<QVHandwritingView> viewFromNib();

  void touchesBegan(const std::vector<platform::ui::Touch>& touches) override;
  void touchesMoved(const std::vector<platform::ui::Touch>& touches) override;
  void touchesEnded(const std::vector<platform::ui::Touch>& touches) override;
  void draw(platform::graphics::BitmapContext& ctx) const override;

  // The strokes in black on a transparent picture of the pad's size, scale 1.
  platform::graphics::Image drawImage() const;
  // Forgets every stroke.
  void clear();

  const platform::graphics::Path& path() const { return path_; }
  int64_t lineCount() const { return lineCount_; }
  int64_t lineLongCount() const { return lineLongCount_; }
  platform::graphics::Point beginPoint() const { return beginPoint_; }
  platform::graphics::Point endPoint() const { return endPoint_; }

  KUVARO_CLASS(QVHandwritingView)

 private:
  void privateInit();
  void stroke(platform::graphics::BitmapContext& ctx) const;

  platform::graphics::Path path_;
  int64_t lineCount_ = 0;
  int64_t lineLongCount_ = 0;
  platform::graphics::Point beginPoint_{};
  platform::graphics::Point endPoint_{};
};

class QVHandwritingViewController : public QVViewController {
 public:
  static constexpr const char* kSignProperlyText = "请正确签名";
  static constexpr int64_t kLongStrokesNeeded = 3;

  // The delegate, and "¥<amount>" in the amount label.
  void prepareWithAmount(const std::string& amount, std::weak_ptr<QVHandwritingViewControllerDelegate> delegate);

  void didClear(const std::shared_ptr<Object>& sender);
  // Three long strokes or more: the picture to the delegate, then back;
  // otherwise "请正确签名" and the strokes stay.
  void didConfirm(const std::shared_ptr<Object>& sender);

  std::shared_ptr<QVHandwritingViewControllerDelegate> delegate() const { return delegate_.lock(); }
  std::shared_ptr<QVHandwritingView> handwritingView() const { return handwritingView_.lock(); }
  void setHandwritingView(std::weak_ptr<QVHandwritingView> v) { handwritingView_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> v) { amountLabel_ = std::move(v); }

  KUVARO_CLASS(QVHandwritingViewController)

 private:
  std::weak_ptr<QVHandwritingViewControllerDelegate> delegate_;
  std::weak_ptr<QVHandwritingView> handwritingView_;
  std::weak_ptr<platform::ui::Label> amountLabel_;
};
