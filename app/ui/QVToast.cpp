#include "app/ui/QVToast.h"

#include <mutex>

#include "app/model/QVXmlUtil.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVNibUtil.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/test_resets.h"
#include "platform/ui/application.h"
#include "platform/ui/nib.h"

using platform::ui::ActivityIndicatorView;
using platform::ui::AnimationOptions;
using platform::ui::Application;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::View;
namespace autoresizing = platform::ui::autoresizing;

namespace {

std::mutex gLoadingMutex;
std::shared_ptr<QVToast> gLoadingToast;

constexpr unsigned kToastFlexibleSize = autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight;

bool onMain() { return platform::RunLoop::isMainThread(); }

AnimationOptions::Curve curveFromCode(int64_t code) {
  switch (code) {
    case 1: return AnimationOptions::Curve::easeIn;
    case 2: return AnimationOptions::Curve::easeOut;
    case 3: return AnimationOptions::Curve::linear;
    default: return AnimationOptions::Curve::easeInOut;
  }
}

}  // namespace

unsigned QVToast::contentViewAutoresizingMask() {
  return autoresizing::kFlexibleLeftMargin | autoresizing::kFlexibleRightMargin | autoresizing::kFlexibleTopMargin |
         autoresizing::kFlexibleBottomMargin;
}

QVToast::QVToast() {
  view_ = std::make_shared<View>(platform::ui::Screen::bounds());
  view_->setBackgroundColor(platform::graphics::Color::gray(0, 0.01f));
  view_->setAutoresizingMask(kToastFlexibleSize);
}

QVToast::~QVToast() {
  if (keyboardObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*keyboardObserver_);
}

std::shared_ptr<QVToast> QVToast::create() {
  auto toast = std::make_shared<QVToast>();
  toast->observeKeyboard();
  return toast;
}

void QVToast::observeKeyboard() {
  std::weak_ptr<QVToast> weak = weak_from_this();
  keyboardObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::ui::kKeyboardWillChangeFrameNotification, nullptr, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->keyboardWillChangeFrame(n);
      });
}

std::shared_ptr<View> QVToast::contentView() const {
  for (const auto& s : view_->subviews())
    if (s->tag() == kContentViewTag) return s;
  return nullptr;
}

// ---- Making toasts ----

std::shared_ptr<QVToast> QVToast::toastWithText(const std::string& text, double duration, bool blockUserInteraction) {
  auto toast = create();
  toast->type_ = kTypeText;
  toast->duration_ = duration;
  toast->blockUserInteraction_ = blockUserInteraction;

  auto content = std::make_shared<View>(platform::graphics::Rect{0, 0, 214, 84});
  content->setTag(kContentViewTag);
  content->setAutoresizingMask(contentViewAutoresizingMask());
  content->setBackgroundColor(platform::graphics::Color::clear());
  content->setScreenRole("toast");

  auto background = std::make_shared<ImageView>(content->bounds());
  background->setAutoresizingMask(kToastFlexibleSize);
  background->setImage(platform::ui::imageNamed("toast_bg"));
  background->setImageName("toast_bg");
  if (background->image().size().width == 0) {
    // Without the picture the box is drawn as a rounded dark panel.
    background->setBackgroundColor(platform::graphics::Color::gray(0, 1));
    background->setCornerRadius(8);
  }
  background->setAlpha(0.8);
  content->addSubview(background);

  auto label = std::make_shared<Label>(platform::graphics::Rect{11, 12, 192, 60});
  label->setBackgroundColor(platform::graphics::Color::clear());
  label->setFont(platform::graphics::Font::systemFont(16));
  label->setNumberOfLines(3);
  label->setTextAlignment(platform::graphics::TextAlignment::center);
  label->setTextColor(platform::graphics::Color::white());
  label->setAutoresizingMask(contentViewAutoresizingMask());
  label->setText(text);
  content->addSubview(label);
  toast->textLabel_ = label;

  toast->view_->addSubview(content);
  return toast;
}

std::shared_ptr<QVToast> QVToast::toastWithText(const std::string& text) {
  return toastWithText(text, kDefaultDuration, false);
}

std::shared_ptr<QVToast> QVToast::showWithText(const std::string& text) {
  auto toast = toastWithText(text);
  toast->show();
  return toast;
}

std::shared_ptr<QVToast> QVToast::showWithText(const std::string& text, double duration, bool blockUserInteraction) {
  auto toast = toastWithText(text, duration, blockUserInteraction);
  toast->show();
  return toast;
}

std::shared_ptr<QVToast> QVToast::loadingToast() {
  auto toast = create();
  toast->type_ = kTypeLoading;
  toast->blockUserInteraction_ = true;
  toast->duration_ = 0;
  if (auto content = QVNibUtil::loadObjectWithClass<View>("QVLoadingToast")) {
    content->setTag(kContentViewTag);
    content->setAutoresizingMask(contentViewAutoresizingMask());
    toast->view_->addSubview(content);
    toast->backgroundView_ = content->viewWithTag(kBackgroundViewTag);
    toast->textLabel_ = std::dynamic_pointer_cast<Label>(content->viewWithTag(kTextLabelTag));
    toast->loadingIndicatorView_ = std::dynamic_pointer_cast<ActivityIndicatorView>(content->viewWithTag(kLoadingIndicatorTag));
  }
  toast->preparation_ = [](QVToast& t) {
    if (auto spinner = t.loadingIndicatorView()) spinner->startAnimating();
  };
  return toast;
}

std::shared_ptr<QVToast> QVToast::sharedLoadingToast() {
  std::lock_guard lock(gLoadingMutex);
  if (!gLoadingToast) {
    gLoadingToast = loadingToast();
    platform::TestResets::add("QVToast", &QVToast::resetForTesting);
  }
  return gLoadingToast;
}

void QVToast::resetForTesting() {
  std::shared_ptr<QVToast> old;
  std::lock_guard lock(gLoadingMutex);
  old = std::move(gLoadingToast);
}

void QVToast::showLoadingToastWithText(const std::optional<std::string>& text) {
  auto toast = sharedLoadingToast();
  auto spinner = toast->loadingIndicatorView();
  auto label = toast->textLabel();
  auto background = toast->backgroundView();
  const bool withText = text && !text->empty();
  if (spinner) {
    spinner->setStyle(withText ? ActivityIndicatorView::Style::white : ActivityIndicatorView::Style::gray);
    QVView::setTop(*spinner, withText ? 21 : 32);
  }
  if (label) {
    if (withText) label->setText(*text);
    label->setHidden(!withText);
  }
  if (background) background->setHidden(!withText);
  toast->show();
}

void QVToast::hideLoadingToast() { sharedLoadingToast()->hide(); }

void QVToast::showNetworkError() {
  showWithText(platform::Bundle::main()->localizedString(kNetworkErrorText, "InfoPlist", kNetworkErrorText));
}

void QVToast::showNetworkErrorWithHeader(const QVHeader* header) {
  if (header && !header->errMsg.empty()) {
    showWithText(header->errMsg);
    return;
  }
  showNetworkError();
}

// ---- Showing and hiding ----

void QVToast::fadeIn(std::function<void()> done) {
  auto self = shared_from_this();
  View::animate(
      kFadeDuration, [self] { self->view_->setAlpha(1); },
      [self, done = std::move(done)](bool) {
        self->showing_ = false;
        if (done) done();
      });
}

void QVToast::show() {
  auto self = shared_from_this();
  if (!onMain()) {
    platform::DispatchQueue::main()->async([self] { self->show(); });
    return;
  }
  if (showing_) return;
  auto window = Application::shared()->keyWindow();
  if (!window) return;

  auto frame = window->bounds();
  const double keyboardTop = QVApplication::sharedApplication()->keyboardTop();
  if (keyboardTop > 0) frame.size.height = keyboardTop;
  view_->setFrame(frame);
  showing_ = true;

  if (auto parent = view_->superview()) {
    if (parent->subviews().back() == view_) {
      showing_ = false;
      return;
    }
    view_->setAlpha(0);
    if (preparation_) preparation_(*this);
    parent->bringSubviewToFront(view_);
    fadeIn({});
    return;
  }

  view_->setAlpha(0);
  view_->setUserInteractionEnabled(blockUserInteraction_);
  if (preparation_) preparation_(*this);
  auto content = contentView();
  if (content) {
    if (contentSize_.width != 0 || contentSize_.height != 0) QVView::setSize(*content, contentSize_);
    const auto& in = contentInsets_;
    const double h = QVView::height(*content), w = QVView::width(*content);
    QVView::setTop(*content, (in.top + frame.size.height - in.bottom - h) * 0.5);
    QVView::setLeft(*content, (in.left + frame.size.width - in.right - w) * 0.5);
  }
  window->addSubview(view_);
  fadeIn([self] {
    if (self->duration_ > 0.000001)
      platform::DispatchQueue::main()->after(platform::fromSeconds(self->duration_), [self] { self->hide(); });
  });
}

void QVToast::hide() {
  auto self = shared_from_this();
  if (!onMain()) {
    platform::DispatchQueue::main()->async([self] { self->hide(); });
    return;
  }
  if (hiding_) return;
  hiding_ = true;
  if (!view_->superview()) {
    hiding_ = false;
    return;
  }
  View::animate(
      kFadeDuration, [self] { self->view_->setAlpha(0); },
      [self](bool) {
        self->hiding_ = false;
        self->view_->removeFromSuperview();
      });
}

void QVToast::keyboardWillChangeFrame(const platform::Notification& notification) {
  const auto& info = notification.userInfo;
  const auto* frame = info.get(platform::ui::kKeyboardFrameEndKey).array();
  if (!frame || frame->size() < 2) return;
  const double top = (*frame)[1].asDouble();
  AnimationOptions options;
  options.curve = curveFromCode(info.get(platform::ui::kKeyboardAnimationCurveKey).asInt());
  auto self = shared_from_this();
  View::animate(info.get(platform::ui::kKeyboardAnimationDurationKey).asDouble(), 0, options,
                [self, top] { QVView::setHeight(*self->view_, top); });
}
