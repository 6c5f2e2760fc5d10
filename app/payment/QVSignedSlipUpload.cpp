/*
 * Sends a signed slip to the server for its order, then shows either the failure toast or the
 * uploaded toast. After the uploaded toast it holds the window's touches for kPopDelay seconds and
 * pops the screen's navigation to its root.
 */
#include "app/payment/QVSignedSlipUpload.h"

#include "app/server/QVRequestManager.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/dispatch.h"

namespace QVSignedSlipUpload {

void send(const platform::graphics::Image& slip, const std::string& orderId,
          std::weak_ptr<platform::ui::ViewController> screen) {
  QVToast::showLoadingToastWithText("请等待...");
  QVRequestManager::defaultManager()->signUploadWithImage(
      slip, orderId,
      [screen = std::move(screen)](const QVRequestManager::Response& response, platform::Bytes,
                                   QVRequestManager::Error) {
        QVToast::hideLoadingToast();
        // On failure the screen stays where it is, so the next send retries.
        if (!QVRequestManager::signUploadStands(response)) {
          QVToast::showWithText(kUploadFailedText);
          return;
        }
        QVToast::showWithText(kUploadedText);
        auto window = QVApplication::sharedApplication()->window();
        if (window) window->setUserInteractionEnabled(false);
        // Touches come back even when the screen is gone by then; only the pop needs the screen to
        // still live.
        platform::DispatchQueue::main()->after(platform::fromSeconds(kPopDelay), [window, screen] {
          if (window) window->setUserInteractionEnabled(true);
          auto shown = screen.lock();
          if (auto nav = shown ? shown->navigationController() : nullptr) nav->popToRootViewController(true);
        });
      });
}

}  // namespace QVSignedSlipUpload
