#pragma once
// The upload of a signed slip, as the three screens that get one signed
// send it: the sale's slip, the slip of a sale signed later from its
// detail, and the WeChat detail's. One decision for all three.
//
// The picture goes to the server for its order under a loading toast. Told
// uploaded ("签名上传成功，交易完成", the window holding touches for half a
// second, then back to the root of the screen's navigation) only when the
// reply lets it stand (QVRequestManager::signUploadStands); otherwise the
// failure toast, and the slip stays with its signature, so the next 完成
// sends it again (the order keeps one signature: a second copy is safe).
// Main thread only.

#include <memory>
#include <string>

#include "platform/graphics/image.h"
#include "platform/ui/view_controller.h"

namespace QVSignedSlipUpload {

inline constexpr const char* kUploadedText = "签名上传成功，交易完成";
inline constexpr const char* kUploadFailedText = "网络连接异常，请稍候再试";
// The pause after the uploaded toast before the way back.
inline constexpr double kPopDelay = 0.5;

// `screen` is the one whose navigation returns to its root once uploaded.
void send(const platform::graphics::Image& slip, const std::string& orderId,
          std::weak_ptr<platform::ui::ViewController> screen);

}  // namespace QVSignedSlipUpload
