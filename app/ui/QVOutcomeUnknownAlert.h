#pragma once
// The alert for a request that moves money (a card sale or void, a WeChat
// payment or refund, a withdrawal) which went out and got no reply that
// decides (QVRequestManager::tradeOutcome gives unknown), or was approved
// without the reply's body the screen needs to go on: it may have gone through on the server, so
// it must not simply be tried again, and a trade the server acted on late
// reaches the records some time after. Main thread.

#include <string>

namespace QVOutcomeUnknownAlert {

// "交易结果未知": "未收到服务器的完整应答，这笔<trade>可能已经成功。交易要过一会儿才会出现在
// <records>中，请过一分钟左右再去查看，确认没有成功后再<again>。" with one button, 确定.
// trade "消费", records "“交易管理”的交易记录", again "重新刷卡".
void show(const std::string& trade, const std::string& records, const std::string& again);

}  // namespace QVOutcomeUnknownAlert
