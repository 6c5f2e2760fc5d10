/*
 * Builds EMV tag definitions and the fixed table of them. Each factory starts from the free-length
 * form and then overwrites the length model and its bounds. Every path stores the tag through
 * setTag, which normalises the number and derives the class and the constructed flag from its
 * first byte. initEmvTagsList builds a new vector on each call, with one definition per row,
 * grouped by the records that use them; nothing here caches the list.
 */
#include "MTypeSDK/MTypeSDK/NLEmvTag.h"

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"

// The name and value type are stored before setTag. fixedLen, minLen and maxLen keep their zero
// defaults, which is what a free-length tag reports.
std::shared_ptr<NLEmvTag> NLEmvTag::initWithTag(int32_t tag, std::string name, int32_t tagValueType) {
  auto t = std::make_shared<NLEmvTag>();
  t->name_ = std::move(name);
  t->tagValueType_ = tagValueType;
  t->lengthModel_ = kNLEmvLenFree;
  t->setTag(tag);
  return t;
}

std::shared_ptr<NLEmvTag> NLEmvTag::initWithTag(int32_t tag, std::string name, int32_t fixLen,
                                                int32_t tagValueType) {
  // Reuses the free-length factory so that tag normalisation happens in one place, then switches
  // the model to fixed and sets the one length that applies.
  auto t = initWithTag(tag, std::move(name), tagValueType);
  t->lengthModel_ = kNLEmvLenFixed;
  t->fixedLen_ = fixLen;
  return t;
}

std::shared_ptr<NLEmvTag> NLEmvTag::initWithTag(int32_t tag, std::string name, int32_t minLen, int32_t maxLen,
                                                int32_t tagValueType) {
  // Nothing here checks that minLen is no greater than maxLen; the table rows below always pass a
  // minimum no larger than the maximum.
  auto t = initWithTag(tag, std::move(name), tagValueType);
  t->lengthModel_ = kNLEmvLenScope;
  t->minLen_ = minLen;
  t->maxLen_ = maxLen;
  return t;
}

void NLEmvTag::setTag(int32_t tag) {
  // build reads tag_, so it must run after the normalisation. Assigning tag_ any other way would
  // leave tagClass_ and tagType_ describing the old tag.
  tag_ = NLTLVPackageUtils::transferBERTLVTag(tag);
  build();
}

platform::Bytes NLEmvTag::tagToBytes(int32_t tag) { return NLTLVPackageUtils::tagToBytes(tag); }

void NLEmvTag::build() {
  const platform::Bytes bytes = tagToBytes(tag_);
  // An empty byte string gives a first byte of 0, so such a tag reports class 0 and type 0 instead
  // of reading past the end.
  const uint8_t first = bytes.empty() ? 0 : bytes[0];
  tagType_ = NLISOUtils::isBitSet(first, 6) ? 1 : 0;
  // The class is the top two bits of the first byte: 0x9F >> 6 = 2, 0x5F >> 6 = 1 and 0xDF >> 6 =
  // 3, so 9F26 reports Class=2 and DF75 reports Class=3.
  tagClass_ = first >> 6;
}

std::string NLEmvTag::description() const {
  // The tag prints as hex of its bytes, while the type, value type and class print as decimal
  // numbers.
  return "Tag[" + NLISOUtils::hexStringWithData(tagToBytes(tag_)) + "] Name=" + name_ +
         ", TagType=" + std::to_string(tagType_) + ", ValueType=" + std::to_string(tagValueType_) +
         ", Class=" + std::to_string(tagClass_);
}

std::vector<std::shared_ptr<const NLEmvTag>> NLEmvTagTable::initEmvTagsList() {
  // Short aliases keep each row readable. The value type chosen per row decides how the field's
  // value turns into bytes.
  constexpr int32_t b = kNLEmvValueB, cn = kNLEmvValueCn, n = kNLEmvValueN, text = kNLEmvValueText;
  std::vector<std::shared_ptr<const NLEmvTag>> list;
  // The three lambdas capture list by reference and append a new definition per call. The const
  // char* names convert to std::string in the factory call.
  auto fixed = [&](int32_t tag, const char* name, int32_t len, int32_t type) {
    list.push_back(NLEmvTag::initWithTag(tag, name, len, type));
  };
  auto scope = [&](int32_t tag, const char* name, int32_t min, int32_t max, int32_t type) {
    list.push_back(NLEmvTag::initWithTag(tag, name, min, max, type));
  };
  auto free = [&](int32_t tag, const char* name, int32_t type) {
    list.push_back(NLEmvTag::initWithTag(tag, name, type));
  };
  // CA public keys.
  scope(0x9F06, "AID", 5, 16, b);
  fixed(0x9F22, "认证中心公钥索引", 1, b);
  fixed(0xDF05, "公钥有效期", 4, n);
  fixed(0xDF06, "公钥的签名hash算法", 1, b);
  fixed(0xDF07, "公钥的签名算法", 1, b);
  // A zero minimum lets an empty modulus, exponent or checksum pass the length rule. The upper
  // bounds are 248, 3 and 248 bytes.
  scope(0xDF02, "公钥的n模", 0, 248, b);
  scope(0xDF04, "公钥的e指数", 0, 3, b);
  scope(0xDF03, "公钥指纹", 0, 248, b);
  // Application parameters.
  fixed(0xDF01, "应用选择指示符（ASI）", 1, b);
  fixed(0xDF11, "TAC缺省", 5, b);
  fixed(0xDF12, "TAC联机", 5, b);
  fixed(0xDF13, "TAC拒绝", 5, b);
  fixed(0x9F1B, "终端最低限额", 4, b);
  fixed(0xDF15, "偏置随机选择的阈值", 4, b);
  fixed(0xDF16, "偏置随机选择的最大目标百分数", 1, cn);
  fixed(0xDF17, "随机选择的目标百分数", 1, cn);
  free(0xDF14, "缺省的DDOL", b);
  fixed(0xDF18, "终端联机PIN支持能力", 1, b);
  fixed(0x9F7B, "电子现金交易限额", 6, cn);
  fixed(0xDF19, "非接卡脱机最低限额", 6, cn);
  fixed(0xDF20, "非接卡交易限额", 6, cn);
  fixed(0xDF21, "非接交易触发CVM交易限额", 6, cn);
  fixed(0xDF24, "是否支持电子现金", 1, b);
  fixed(0xDF25, "核心配置类型", 1, b);
  scope(0x4F, "选中的AID", 5, 16, b);
  // Terminal configuration.
  fixed(0xDF7A, "终端ICS设置", 7, b);
  fixed(0x9F35, "终端类型", 1, n);
  fixed(0x9F33, "终端性能", 3, b);
  fixed(0x9F40, "终端附加性能", 5, b);
  fixed(0x9F39, "Pos entry", 1, n);
  fixed(0x9F01, "购买方标识", 6, n);
  fixed(0x9F15, "商户类型码", 2, n);
  fixed(0x9F16, "商户号", 15, text);
  fixed(0x5F2A, "交易货币代码", 2, n);
  fixed(0x5F36, "交易货币指数", 1, n);
  fixed(0x9F3C, "交易参考货币代码", 2, n);
  fixed(0x9F3D, "交易参考货币指数", 1, n);
  fixed(0x9F1A, "终端国家代码", 2, n);
  fixed(0x9F1E, "IFD序列号", 8, text);
  scope(0x5F34, "卡序列号", 1, 3, n);
  fixed(0x9F1C, "终端号", 8, text);
  free(0xDF45, "缺省TDOL", b);
  // This DF01 row has the same fixed length of 1 and byte type as the DF01 row in the application
  // group, so the length rule is the same whichever row a map keeps.
  fixed(0xDF01, "是否支持部分AID匹配", 1, b);
  free(0xDF40, "Fallback posentry", b);
  // Card data and the kernel's answers.
  scope(0x57, "IC卡二磁道数据", 0, 64, b);
  free(0x5A, "卡号", cn);
  fixed(0x5F24, "有效期", 3, n);
  fixed(0xDF75, "pboc交易处理结果", 1, b);
  fixed(0xDF76, "错误码", 4, b);
  fixed(0x9F79, "pboc余额", 6, n);
  fixed(0x9F5D, "qpboc余额", 6, n);
  fixed(0x9F21, "交易时间", 3, n);
  fixed(0x9B, "交易状态信息", 2, b);
  scope(0x9F12, "应用首选名", 0, 16, text);
  scope(0x50, "应用标签", 0, 20, text);
  // The step context.
  fixed(0x9F02, "授权金额", 6, n);
  fixed(0x9F03, "授权金额(new EmvTag(其他))", 6, n);
  fixed(0x9C, "交易类型", 1, n);
  fixed(0x9F66, "交易属性", 4, b);
  fixed(0xDF70, "当前卡片介质", 1, b);
  fixed(0xDF71, "pboc交易步骤", 1, b);
  fixed(0xDF72, "pboc强制联机标志", 1, b);
  fixed(0xDF73, "pboc账户选择标志", 1, b);
  free(0xDF74, "联机密码参数", b);
  free(0xDF35, "需要响应的标签对象列表", b);
  fixed(0xDF7C, "自定义交易类型", 1, b);
  // The transaction's card and terminal data.
  fixed(0x9F26, "应用密文", 8, b);
  fixed(0x9F27, "密文信息数据", 1, b);
  scope(0x9F10, "发卡行应用数据", 0, 32, b);
  fixed(0x9F37, "不可预知数", 4, b);
  fixed(0x9F36, "应用交易计数器", 2, b);
  fixed(0x95, "终端验证结果", 5, b);
  fixed(0x9A, "密文信息数据", 3, n);  // the date carries the name text of 9F27
  fixed(0x82, "应用交互特征", 2, b);
  fixed(0x9F74, "电子现金授权码", 6, b);
  free(0xDF79, "KSN", b);
  free(0xDF77, "ecashdetails", b);
  fixed(0x9F34, "持卡人认证结果", 3, b);
  // 9F35 and, on the next line, 9F1E repeat rows from the terminal group with the same length and
  // value type; only the display name differs.
  fixed(0x9F35, "终端类型", 1, n);
  fixed(0x9F1E, "接口设备序列号", 8, text);
  scope(0x84, "专用文件名称", 5, 16, b);
  fixed(0x9F09, "软件版本号", 2, b);
  free(0x9F41, "交易序列计数器", b);
  // The issuer's answer.
  free(0x91, "发卡行认证数据", b);
  free(0x71, "发卡行脚本1", b);
  free(0x72, "发卡行脚本2", b);
  free(0xDF31, "脚本执行结果", b);
  fixed(0x9F63, "卡产品标识信息", 16, b);
  fixed(0x8A, "授权响应码", 2, text);
  scope(0xDF32, "芯片序列号", 8, 32, b);
  scope(0xDF33, "过程密钥数据", 8, 32, b);
  fixed(0xDF34, "终端读取数据时间", 7, cn);
  fixed(0xDF36, "联机pin输入", 8, b);
  // The widest bound in the table: anywhere from empty to 1024 bytes.
  scope(0xDF78, "55域加密data信息", 0, 1024, b);
  // Returned by value, so the caller receives the vector by move and owns the shared definitions
  // from then on.
  return list;
}
