// The server's own readers: query strings, checksums, amounts and multipart bodies.

#include <gtest/gtest.h>

#include "sim/paymentserver/checksum.h"
#include "sim/paymentserver/multipart.h"
#include "sim/paymentserver/wire.h"

namespace sim {
namespace {

// Records a non-fatal failure naming the text when parse() refuses it, and returns an empty Query,
// so a bad case fails its later expectations instead of dereferencing an empty optional.
wire::Query queryOf(std::string_view text) {
  auto q = wire::Query::parse(text);
  EXPECT_TRUE(q.has_value()) << text;
  return q.value_or(wire::Query{});
}

// The empty piece between the two ampersands yields no item, so a, b, flag, trackMsg and json make
// five, and index 3 being trackMsg shows the items keep the order they were written in.
TEST(SandboxQuery, DecodesEscapesAndKeepsPlusAndOrder) {
  const auto q = queryOf("a=x%20y&b=1+2&&flag&trackMsg=AB12&json=%7B%22k%22%3A1%7D");
  ASSERT_EQ(q.items().size(), 5u);
  EXPECT_EQ(q.value("a"), "x y");
  // A plus sign stays a plus sign here; form decoding would turn it into a space.
  EXPECT_EQ(q.value("b"), "1+2");
  EXPECT_TRUE(q.has("flag"));
  // A key with no "=" is still an item: has() reports it, and its value is empty text.
  EXPECT_EQ(q.value("flag"), "");
  EXPECT_EQ(q.value("json"), "{\"k\":1}");
  EXPECT_EQ(q.items()[3].key, "trackMsg");
  // duplicateKey() is null when every key is distinct, and points at the repeated key otherwise,
  // as "k=1&k=2" shows.
  EXPECT_EQ(q.duplicateKey(), nullptr);
  EXPECT_EQ(*queryOf("k=1&k=2").duplicateKey(), "k");
}

TEST(SandboxQuery, RefusesMalformedEscapes) {
  // A "%" must be followed by two hex digits, in a key as well as in a value; a lone "%", one
  // digit, or non-hex characters make the whole parse fail.
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "%G0=1"}) {
    EXPECT_FALSE(wire::Query::parse(bad).has_value()) << bad;
  }
}

TEST(SandboxAmount, ParsesOnlyPlainYuanTexts) {
  const struct {
    const char* text;
    std::optional<int64_t> fen;
  } cases[] = {{"1", 100},        {"1.5", 150},    {"0.01", 1},        {"1024.50", 102450},
               {"", std::nullopt}, {"1.", std::nullopt}, {".5", std::nullopt}, {"-1", std::nullopt},
               {"1.234", std::nullopt}, {"1e3", std::nullopt}, {" 1", std::nullopt},
               {"12345678901", std::nullopt}};
  // Yuan text becomes fen, hundredths of a yuan: "1.5" gives 150 and "0.01" gives 1. Refused are
  // empty text, a dot with no digits on one side, a sign, three decimals, an exponent, a leading
  // space and an eleven-digit whole part.
  for (const auto& c : cases) EXPECT_EQ(wire::parseAmountFen(c.text), c.fen) << c.text;
  // formatFen goes back the other way, always with two decimals and a zero before the point below
  // one yuan: 5 gives "0.05".
  EXPECT_EQ(wire::formatFen(102450), "1024.50");
  EXPECT_EQ(wire::formatFen(5), "0.05");
}

// Hand-computed: MD5 of "K1" "AB12" "P" "1.00" "0101010101" "260101010101".
TEST(SandboxChecksum, SaleChecksumIsTheUpperCaseMd5OfTheValuesInOrder) {
  const std::string base = "divNo=K1&amount=1.00&requestTime=0101010101&mbsSeqNo=260101010101";
  // checksumFields gives the ordered list of parameters whose values are hashed for this trade id
  // and card family.
  const auto fields = checksumFields("GATHER", CardFamily::MeSeries);
  // The query lists cardPwd, md5Msg and trackMsg in a different order from the hashed values, so
  // the check follows the fields' order, not the query's. The last argument is false: the next
  // test shows that true also lets an empty value count as "(null)".
  EXPECT_TRUE(checksumMatches(
      queryOf(base + "&cardPwd=P&md5Msg=DA151DD58DE762213B58918E3DBCBA39&trackMsg=AB12"), fields, false));
  // Lower case, or a value changed in transit, does not pass.
  EXPECT_FALSE(checksumMatches(
      queryOf(base + "&cardPwd=P&md5Msg=da151dd58de762213b58918e3dbcba39&trackMsg=AB12"), fields, false));
  // Only cardPwd differs from the passing case, so every listed value feeds the hash.
  EXPECT_FALSE(checksumMatches(
      queryOf(base + "&cardPwd=Q&md5Msg=DA151DD58DE762213B58918E3DBCBA39&trackMsg=AB12"), fields, false));
}

TEST(SandboxChecksum, NullRulesFollowTheFamily) {
  const std::string base = "divNo=K1&amount=1.00&requestTime=0101010101&mbsSeqNo=260101010101&trackMsg=AB12";
  // The same fields as before, but with trackMsg placed in the base query and cardPwd left empty
  // in every case below.
  const auto fields = checksumFields("GATHER", CardFamily::ZiriZav);
  const std::string withNull = "&md5Msg=03CF8B956EA032D0D3DE0A1560D66334";   // "(null)" for cardPwd
  const std::string withEmpty = "&md5Msg=4740920AAE05E83CD52E26BE85D8DDC1";  // "" for cardPwd
  // ZiriZav and Ostrel send a missing value as empty text: both readings pass.
  EXPECT_TRUE(checksumMatches(queryOf(base + "&cardPwd=" + withNull), fields, true));
  // With true, an empty cardPwd passes under either hash, the one taken with "(null)" and the one
  // taken with "".
  EXPECT_TRUE(checksumMatches(queryOf(base + "&cardPwd=" + withEmpty), fields, true));
  // The ME-series family sends what it has: empty is empty.
  EXPECT_FALSE(checksumMatches(queryOf(base + "&cardPwd=" + withNull), fields, false));
  // An absent parameter is "(null)" for everyone: the Ostrel balance inquiry's amount.
  const auto balance = checksumFields("QUERY_BALNCE", CardFamily::Ostrel);
  // The query has no amount at all and the flag is false, yet the check passes, because a missing
  // parameter is hashed the same way whatever the flag says.
  EXPECT_TRUE(checksumMatches(
      queryOf("divNo=K1&trackMsg=AB12&cardPwd=P&requestTime=0101010101&mbsSeqNo=260101010101"
              "&md5Msg=03CE188D2A27AB3F3E8439B6743C94FF"),
      balance, false));
  // A login with no card family has no checksum fields: the list is empty.
  EXPECT_TRUE(checksumFields("LOGIN", std::nullopt).empty());
}

TEST(SandboxXml, EscapesMarkupAndDropsWhatXmlCannotHold) {
  // Each of the five markup characters becomes its entity.
  EXPECT_EQ(wire::xmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
  // The eight bytes are x, 0x01, y, 0xFF, z and the three UTF-8 bytes of 中. The control byte and
  // the stray 0xFF are dropped; the valid multibyte character is kept.
  EXPECT_EQ(wire::xmlEscape(std::string("x\x01y\xFFz中", 8)), "xyz中");
}

// The edits the faults make of a reply: one element by its whole path, the
// elements of the same name elsewhere and every other byte left as they were.
TEST(SandboxXml, EditsTheElementsAtAPathOnlyAndRefusesWhatTheWriterNeverWrites) {
  // open() and leaf() chain; close() ends header so that body becomes its sibling.
  wire::XmlWriter writer;
  writer.open("response").open("header").leaf("errCode", "00").leaf("errMsg", "00").leaf("succeed", "true");
  writer.close().open("body").leaf("succeed", "true").leaf("errMsg", "<succeed>x</succeed>");
  writer.leaf("orderId", "O1").open("items").open("item").leaf("orderId", "O2");
  // finish() closes every element still open, innermost first, so item, items, body and response
  // end without close() calls.
  const std::string reply = writer.finish();
  // finish() puts this declaration and a newline before the root.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string header = "<header><errCode>00</errCode><errMsg>00</errMsg><succeed>true</succeed></header>";
  const std::string body = "<succeed>true</succeed><errMsg>&lt;succeed&gt;x&lt;/succeed&gt;</errMsg>"
                           "<orderId>O1</orderId><items><item><orderId>O2</orderId></item></items>";
  // ASSERT, because every expected result below is built from these pieces.
  ASSERT_EQ(reply, declaration + "<response>" + header + "<body>" + body + "</body></response>");
  // Only body's own orderId goes. The one nested under items/item has a different whole path, so
  // it stays.
  const std::string bodyWithoutOrder = "<succeed>true</succeed><errMsg>&lt;succeed&gt;x&lt;/succeed&gt;</errMsg>"
                                       "<items><item><orderId>O2</orderId></item></items>";
  // In each case, edited is the whole document after the edit; nullopt means editXml refuses the
  // document. A path that matches nothing, or that does not start at the root, leaves the document
  // unchanged.
  const struct {
    std::string document;
    const char* path;
    wire::XmlEdit edit;
    std::optional<std::string> edited;
    // For Copy, an empty text gives the copy the element's own name, as the body case shows.
    const char* text = "";  // Replace, Follow; Copy: the copy's name
  } cases[] = {
      {reply, "response/header/succeed", wire::XmlEdit::Remove,
       declaration + "<response><header><errCode>00</errCode><errMsg>00</errMsg></header><body>" + body +
           "</body></response>"},
      {reply, "response/header/errMsg", wire::XmlEdit::Empty,
       declaration + "<response><header><errCode>00</errCode><errMsg></errMsg><succeed>true</succeed></header>"
                     "<body>" + body + "</body></response>"},
      {reply, "response/body", wire::XmlEdit::Empty, declaration + "<response>" + header + "<body></body></response>"},
      {reply, "response/body/orderId", wire::XmlEdit::Remove,
       declaration + "<response>" + header + "<body>" + bodyWithoutOrder + "</body></response>"},
      {reply, "response/footer", wire::XmlEdit::Remove, reply},  // nothing there
      {reply, "header/succeed", wire::XmlEdit::Remove, reply},   // a path from the root only
      {"<response><header><errMsg/><succeed>false</succeed></header></response>", "response/header/errMsg",
       wire::XmlEdit::Empty, "<response><header><errMsg/><succeed>false</succeed></header></response>"},
      {"<response a=\"1\"><header>\n<succeed>false</succeed>\n</header></response>\n", "response/header/succeed",
       wire::XmlEdit::Remove, "<response a=\"1\"><header>\n\n</header></response>\n"},
      {reply, "response/header/succeed", wire::XmlEdit::Pad,
       declaration + "<response><header><errCode>00</errCode><errMsg>00</errMsg><succeed>\n  true\n</succeed>"
                     "</header><body>" + body + "</body></response>"},
      {reply, "response/header/succeed", wire::XmlEdit::Follow,
       declaration + "<response><header><errCode>00</errCode><errMsg>00</errMsg><succeed>true</succeed>"
                     "<succeed>false</succeed></header><body>" + body + "</body></response>",
       "false"},
      {reply, "response/header/errMsg", wire::XmlEdit::Replace,
       declaration + "<response><header><errCode>00</errCode><errMsg>a&lt;b</errMsg><succeed>true</succeed>"
                     "</header><body>" + body + "</body></response>",
       "a<b"},
      {"<response><header><errMsg/></header></response>", "response/header/errMsg", wire::XmlEdit::Replace,
       "<response><header><errMsg>Z9</errMsg></header></response>", "Z9"},
      {"<response><header><errMsg/></header></response>", "response/header/errMsg", wire::XmlEdit::Pad,
       "<response><header><errMsg/></header></response>"},
      {"<response></response>", "response", wire::XmlEdit::Follow, "<response></response>", "x"},  // no second root
      // A copy under another name, what it holds as written; later edits
      // reach it alone by that name.
      {reply, "response/header", wire::XmlEdit::Copy,
       declaration + "<response>" + header +
           "<HEADER><errCode>00</errCode><errMsg>00</errMsg><succeed>true</succeed></HEADER><body>" + body +
           "</body></response>",
       "HEADER"},
      {"<response><body a=\"x &gt; y\">&lt;b&gt;</body></response>", "response/body", wire::XmlEdit::Copy,
       "<response><body a=\"x &gt; y\">&lt;b&gt;</body><body a=\"x &gt; y\">&lt;b&gt;</body></response>"},
      {"<response><header><errMsg a=\"1\" /></header></response>", "response/header/errMsg", wire::XmlEdit::Copy,
       "<response><header><errMsg a=\"1\" /><code a=\"1\" /></header></response>", "code"},
      {"<response></response>", "response", wire::XmlEdit::Copy, "<response></response>", "x"},  // no second root
      {reply, "response/header", wire::XmlEdit::Copy, std::nullopt, "HEAD ER"},  // no element name
      // Not a document the writer writes: passed over unread.
      {"", "response/body", wire::XmlEdit::Empty, std::nullopt},
      {"Bad Gateway", "response/body", wire::XmlEdit::Empty, std::nullopt},
      {"{\"msg\":\"<body>\"}", "response/body", wire::XmlEdit::Empty, std::nullopt},
      {"<response><body></response></body>", "response/body", wire::XmlEdit::Empty, std::nullopt},
      {"<response><body>", "response/body", wire::XmlEdit::Empty, std::nullopt},
      {"<response></response><response></response>", "response", wire::XmlEdit::Empty, std::nullopt},
      {"<response></response>trailing", "response", wire::XmlEdit::Empty, std::nullopt},
      {"<response><!-- x --></response>", "response", wire::XmlEdit::Empty, std::nullopt},
      {"<response>a > b</response>", "response", wire::XmlEdit::Empty, std::nullopt},
  };
  // Remove drops the element and its tags but keeps the whitespace around it. Empty drops only the
  // content, so a self-closing element stays as it is. Pad puts the text on its own indented line
  // and leaves a self-closing element alone. Follow adds a sibling of the same name after the
  // element. Replace escapes its text and can expand a self-closing element. Copy keeps attributes
  // and entities as written. The root gets no second copy or sibling, and a name with a space is
  // refused.
  for (const auto& c : cases) {
    // Refused as documents are empty text, non-XML text, misnested or unclosed tags, two roots,
    // trailing text, a comment, and a bare ">" in the text.
    EXPECT_EQ(wire::editXml(c.document, c.path, c.edit, c.text), c.edited) << c.document << " at " << c.path;
  }
  // What an element holds, as written: the first one's.
  EXPECT_EQ(wire::xmlText(reply, "response/header/succeed"), "true");
  // xmlText returns the content as written: the entities are not decoded.
  EXPECT_EQ(wire::xmlText(reply, "response/body/errMsg"), "&lt;succeed&gt;x&lt;/succeed&gt;");
  // When two elements share the path, the first one's text is returned.
  EXPECT_EQ(wire::xmlText("<response><errMsg>00</errMsg><errMsg>W1</errMsg></response>", "response/errMsg"), "00");
  EXPECT_EQ(wire::xmlText(reply, "response/footer"), std::nullopt);
  EXPECT_EQ(wire::xmlText("Bad Gateway", "response"), std::nullopt);
}

// The signature upload's body: two line breaks before the close delimiter.
TEST(SandboxMultipart, ReadsTheSignatureUploadBody) {
  const std::string boundary = "---------------------------0123456789abcdef0123456789abcdef";
  const std::string body = "--" + boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"image\"; filename=\"2026010100000001.png\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n"
                           "\xFF\xD8JPEG\xFF\xD9\r\n\r\n--" + boundary + "--";
  // boundaryOf takes the boundary parameter out of a multipart Content-Type value.
  ASSERT_EQ(multipart::boundaryOf("multipart/form-data; boundary=" + boundary), boundary);
  const auto parts = multipart::parse(body, boundary);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].name, "image");
  EXPECT_EQ((*parts)[0].fileName, "2026010100000001.png");
  // The content type is taken as sent, even though the file name ends in .png.
  EXPECT_EQ((*parts)[0].contentType, "image/jpeg");
  // Only the CRLF right before "--" plus the boundary belongs to the delimiter. The first of the
  // two line breaks stays in the data.
  EXPECT_EQ((*parts)[0].data, "\xFF\xD8JPEG\xFF\xD9\r\n");
}

TEST(SandboxMultipart, ReadsFieldsAndFilesOfTheRegistrationBody) {
  // The boundary has no dashes of its own; each delimiter line adds "--" in front of it.
  const std::string b = "0123456789abcdef0123456789abcdef";
  const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"captcha\"\r\n\r\n123456\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"img2\"; filename=\"3.png\"\r\n"
                           "Content-Type: image/jpeg; charset=UTF-8\r\n\r\nJ\r\n--X\r\n" +
                           "--" + b + "--\r\n";
  const auto parts = multipart::parse(body, b);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].data, "123456");
  // A part with no filename in its Content-Disposition has no fileName at all, not an empty one.
  EXPECT_FALSE((*parts)[0].fileName.has_value());
  // The blank line ends the part's head, and the CRLF after it belongs to the next delimiter, so
  // the data is empty.
  EXPECT_EQ((*parts)[1].data, "");
  EXPECT_EQ((*parts)[2].fileName, "3.png");
  // "--X" does not match "--" plus the boundary, so parsing goes on past it.
  EXPECT_EQ((*parts)[2].data, "J\r\n--X");  // a near-delimiter inside the data stays data
}

TEST(SandboxMultipart, MalformedBodiesGiveErrors) {
  const std::string b = "BOUNDARY";
  const std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
  const std::string cases[] = {
      "",                                                           // nothing
      "--" + b,                                                     // delimiter, then nothing
      head + "value",                                               // no closing delimiter
      "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"",  // head cut off
      "--" + b + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--" + b + "--",
      "--" + b + "\r\nno colon here\r\n\r\nv\r\n--" + b + "--",
      "--" + b + "\r\nContent-Type: text/plain\r\n\r\nv\r\n--" + b + "--",  // no name
  };
  for (const auto& body : cases) {
    // parse() fills the reason string it is given when it refuses; every case must come back with
    // a non-empty reason.
    std::string reason;
    EXPECT_FALSE(multipart::parse(body, b, &reason).has_value()) << body;
    EXPECT_FALSE(reason.empty());
  }
  // Refused are a non-multipart type, even one with a boundary, and a multipart type with no
  // boundary parameter.
  EXPECT_FALSE(multipart::boundaryOf("text/plain; boundary=x").has_value());
  EXPECT_FALSE(multipart::boundaryOf("multipart/form-data").has_value());
}

}  // namespace
}  // namespace sim
