/*
 * Builds the field tables for the reply and the in-progress notification declared in the header,
 * so one command exercises every serializer kind. Each entry names a member, gives its index and
 * size (an exact length for fixed entries, a maximum for variable ones), then a serializer and a
 * label. Indices 0 to 11 are fixed, 12 to 19 variable, and the fixed tail at 20 comes after all
 * the variable fields. The text field pads right with 0x20, and the amount pads left with 0x00.
 */
#include "me_fields.h"

#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/MTypexSDK/NLSerializer.h"

// Fixed fields first, then variable ones, then a fixed field after them.
#define FUZZ_EVERY_FIELD_DECLARATION(C)                                                              \
  .fixed("integer1", &C::integer1, 0, 1, NLSerializerOf<NLIntegerSerializer>, "整数1")              \
      .fixed("integer2", &C::integer2, 1, 2, NLSerializerOf<NLInteger2Serializer>, "整数2")         \
      .fixed("integer4", &C::integer4, 2, 4, NLSerializerOf<NLInteger4Serializer>, "整数4")         \
      .fixed("integer8", &C::integer8, 3, 8, NLSerializerOf<NLInteger8Serializer>, "整数8")         \
      .fixed("single", &C::single, 4, 1, NLSerializerOf<NLByteSerializer>, "字节")                  \
      .fixed("flag", &C::flag, 5, 1, NLSerializerOf<NLBooleanSerializer>, "标志")                   \
      .fixed("date", &C::date, 6, 14, NLSerializerOf<NLDateSerializer>, "时间")                     \
      .fixed("color", &C::color, 7, 2, NLSerializerOf<NLColorSerializer>, "颜色")                   \
      .fixed("cardResult", &C::cardResult, 8, 1, NLSerializerOf<NLCardResultTypeSerializer>, "卡")  \
      .fixed("deviceType", &C::deviceType, 9, 2, NLSerializerOf<NLDeviceTypeSerializer>, "设备")    \
      .fixed("ascii", &C::ascii, 10, 8, NLSerializerOf<NLASCIIStringSerializer>, "文本",            \
             NLPadding::right(0x20))                                                                \
      .fixed("amount", &C::amount, 11, 6, NLSerializerOf<NLAmountSerializer>, "金额",               \
             NLPadding::left(0x00))                                                                 \
      .variable("bytes", &C::bytes, 12, 64, NLSerializerOf<NLByteArrSerializer>, "数据")            \
      .variable("gbk", &C::gbk, 13, 64, NLSerializerOf<NLGBKStringSerializer>, "中文")              \
      .variable("utf8", &C::utf8, 14, 64, NLSerializerOf<NLUTF8StringSerializer>, "文字")           \
      .variable("bcd", &C::bcd, 15, 32, NLSerializerOf<NLBCDStringSerializer>, "BCD")               \
      .variable("hex", &C::hex, 16, 32, NLSerializerOf<NLHexStringSerializer>, "十六进制")          \
      .variable("account", &C::account, 17, 16, NLSerializerOf<NLAccountSerializer>, "账号")        \
      .variable("printResult", &C::printResult, 18, 2, NLSerializerOf<NLPrintResultSerializer>,     \
                "打印结果")                                                                         \
      .variable("bitmap", &C::bitmap, 19, 4096, NLSerializerOf<NLBitmapSerializer>, "图片")         \
      .fixed("tail", &C::tail, 20, 4, NLSerializerOf<NLByteArrSerializer>, "尾部")

// The reply and the notice each expand the same macro with their own class, so the member pointers
// name the right type while the field lists stay identical. The command then binds the code "FF01"
// to the reply class and the notice class, matching the header's reply and in-progress
// notification.
NL_DEFINE_FIELDS(FuzzEveryFieldReply, NLAbstractSuccessResponse, FUZZ_EVERY_FIELD_DECLARATION(FuzzEveryFieldReply))
NL_DEFINE_FIELDS(FuzzEveryFieldNotice, NLAbstractNotificationResponse,
                 FUZZ_EVERY_FIELD_DECLARATION(FuzzEveryFieldNotice))
NL_DEFINE_NOTIFIED_COMMAND(FuzzEveryFieldCommand, NLCommonDeviceCommand, "FF01", FuzzEveryFieldReply,
                           FuzzEveryFieldNotice)
