/*
 * Shows the outcome-unknown alert on the main thread, splicing the three caller phrases into a
 * fixed message with one confirm button; the function keeps no reference to the alert.
 */
#include "app/ui/QVOutcomeUnknownAlert.h"

#include <memory>

#include "app/ui/QVBlockAlertView.h"
#include "platform/foundation/thread_checker.h"

namespace QVOutcomeUnknownAlert {

void show(const std::string& trade, const std::string& records, const std::string& again) {
  platform::assertOnMain();
  auto alert = std::make_shared<QVBlockAlertView>(
      "交易结果未知", "未收到服务器的完整应答，这笔" + trade + "可能已经成功。交易要过一会儿才会出现在" + records +
                          "中，请过一分钟左右再去查看，确认没有成功后再" + again + "。");
  alert->addButtonWithTitle("确定");
  alert->show();
}

}  // namespace QVOutcomeUnknownAlert
