// A payment-server reply to a request that moves money, as the app decides
// its outcome: the request manager's header and body of a 200, its outcome
// rules (which read a 4xx's body for the server's own header; a card trade's
// also asks the body for its order or balance), and the WeChat requests'
// rule over the header they read themselves, with the same reader. What a
// reply that decides must hold is checked against the document as read here
// on its own: exactly one header element, no two "succeed" elements stating
// different outcomes, no two "errMsg" texts that differ; an approval says so
// (a true flag, or for a WeChat request exactly the code "00"); a reply that
// decides has at most one body element, in which no two texts a screen goes
// on with ("orderId", or for a balance inquiry "balance"; for a WeChat
// request "referenceNo" and "unifiedPayUrl") differ, whatever the status; a
// card trade's approval has its body. The request manager and the WeChat
// screens, reading the same reply, decide it alike. A signed slip's upload
// stands on no reply that refuses or says two things.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>
#include <iterator>
#include <string_view>

#include "app/model/QVPayResponse.h"
#include "app/model/QVWeChatResponse.h"
#include "app/model/QVXmlUtil.h"
#include "app/server/QVRequestManager.h"
#include "fuzz_support.h"
#include "platform/foundation/text.h"
#include "platform/foundation/xml_document.h"

namespace {

bool allSame(const std::vector<std::string>& texts) {
  return std::adjacent_find(texts.begin(), texts.end(), std::not_equal_to<>()) == texts.end();
}

// The children of the document's root named `name` in any letter case, the
// document read apart from the app's reader (nothing for one unreadable).
std::vector<platform::xml::Node> rootChildren(const std::optional<platform::xml::Document>& doc,
                                              std::string_view name) {
  std::vector<platform::xml::Node> found;
  if (!doc) return found;
  for (const auto& child : doc->root().elementChildren()) {
    if (platform::text::equalsIgnoreCase(child.name(), name)) found.push_back(child);
  }
  return found;
}

std::optional<platform::xml::Document> readApart(const std::string& body) {
  return platform::xml::Document::parse(body, {.noBlanks = true, .mergeCdata = true});
}

// Whether the document plainly says one thing in its header, seen apart
// from the app's reader: one header element (any letter case), and within
// it no two "succeed" elements that state different outcomes (or one that
// states none beside one that does), no two "errMsg" elements whose texts
// differ.
bool saysOneThing(const std::string& body) {
  namespace t = platform::text;
  const auto doc = readApart(body);
  const auto headers = rootChildren(doc, "header");
  if (headers.size() != 1) return false;
  std::vector<std::string> flags, messages;
  for (const auto& element : headers.front().elementChildren()) {
    const std::string text = t::trimBlanks(element.textContent());
    if (element.name() == "succeed") {
      const bool yes = t::equalsIgnoreCase(text, "true") || text == "1";
      const bool no = t::equalsIgnoreCase(text, "false") || text == "0";
      flags.push_back(yes ? "true" : no ? "false" : "neither");
    } else if (element.name() == "errMsg") {
      messages.push_back(text);
    }
  }
  return allSame(flags) && allSame(messages);
}

// Whether the document's body says one thing of the texts `names` a screen
// goes on with, seen apart from the app's reader: at most one body element
// (any letter case), and within it, for each name, no two elements of that
// name whose texts, without the blanks around them, differ.
bool bodySaysOneThing(const std::string& body, std::initializer_list<std::string_view> names) {
  const auto doc = readApart(body);
  const auto bodies = rootChildren(doc, "body");
  if (bodies.size() > 1) return false;
  if (bodies.empty()) return true;
  for (std::string_view name : names) {
    std::vector<std::string> texts;
    for (const auto& element : bodies.front().elementChildren()) {
      if (element.name() == name) texts.push_back(platform::text::trimBlanks(element.textContent()));
    }
    if (!allSame(texts)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kStatuses[] = {200, 400, 404, 500, 502};
  fuzz::Input in(data, size);
  platform::net::HttpResponse response;
  // The first byte: the status, and in its top bit a balance inquiry's reply.
  const uint8_t first = in.byte();
  response.status = kStatuses[(first & 0x7f) % std::size(kStatuses)];
  const bool balance = first & 0x80;
  const std::string body = in.restText();
  response.body.assign(body.begin(), body.end());
  std::shared_ptr<QVHeader> header;
  platform::Value bean;
  if (response.status == 200) {
    const platform::ClassInfo& bodyClass =
        balance ? QVBalanceResponse::staticClass() : QVPayResponse::staticClass();
    bean = QVXmlUtil::objectWithData(body, &header, &bodyClass);
  }
  using M = QVRequestManager;
  namespace t = platform::text;
  using Outcome = M::TradeOutcome;
  const Outcome card =
      M::cardTradeOutcome(response, header.get(), bean, std::nullopt, balance ? M::CardReply::balance : M::CardReply::order);
  // The WeChat requests' replies as the request manager reads one (the QR
  // order's check: the completion's header of a 200, a 4xx read by the
  // outcome rule), and as the WeChat screens read theirs, whatever its
  // status, with the same reader and body class.
  const platform::ClassInfo& weChatClass = QVWeChatResponse::staticClass();
  std::shared_ptr<QVHeader> weChatHeader;
  if (response.status == 200) QVXmlUtil::objectWithData(body, &weChatHeader, &weChatClass);
  const Outcome weChat =
      M::tradeOutcome(response, weChatHeader.get(), std::nullopt, M::AnswerRule::weChatCode, &weChatClass);
  std::shared_ptr<QVHeader> read;
  QVXmlUtil::objectWithData(body, &read, &weChatClass);
  const Outcome weChatRead = M::replyOutcome(response, read.get(), std::nullopt, M::AnswerRule::weChatCode);
  // One reply, one outcome, whoever reads it.
  if (weChatRead != weChat) std::abort();

  // A reply that says two things, in its header or its body, decides
  // nothing, under either rule.
  const auto decided = [](Outcome o) { return o == Outcome::approved || o == Outcome::refused; };
  if ((decided(card) || decided(weChat)) && !saysOneThing(body)) std::abort();
  if (decided(card) && !bodySaysOneThing(body, {balance ? "balance" : "orderId"})) std::abort();
  if (decided(weChat) && !bodySaysOneThing(body, {"referenceNo", "unifiedPayUrl"})) std::abort();

  if (card == Outcome::approved) {
    if (response.status != 200 || !header || !header->saysOneThing() || !header->statesOutcome || !header->succeed) {
      std::abort();
    }
    if (balance && !M::isBalanceAmount(std::dynamic_pointer_cast<QVBalanceResponse>(bean.object())->balance)) std::abort();
    if (!balance && t::trimBlanks(std::dynamic_pointer_cast<QVPayResponse>(bean.object())->orderId).empty()) std::abort();
  }
  if (weChat == Outcome::approved) {
    if (response.status != 200 || !weChatHeader || weChatHeader->errMsg != "00" || !weChatHeader->saysOneThing() ||
        (weChatHeader->statesOutcome && !weChatHeader->succeed)) {
      std::abort();
    }
  }
  // A signed slip's upload stands only on a 200 whose header, when it has
  // one, says one thing and refuses nothing under the succeed rule.
  if (M::signUploadStands(response)) {
    if (response.status != 200) std::abort();
    std::shared_ptr<QVHeader> plain;
    QVXmlUtil::objectWithData(body, &plain, nullptr);
    if (plain && M::tradeOutcome(response, plain.get(), std::nullopt) == Outcome::refused) std::abort();
    if (!rootChildren(readApart(body), "header").empty() && !saysOneThing(body)) std::abort();
  }
  // Without a flag to go by, only a code the screens handle decides.
  if (weChatRead == Outcome::refused && read && !read->statesOutcome && !M::isHandledWeChatCode(read->errMsg))
    std::abort();
  return 0;
}
