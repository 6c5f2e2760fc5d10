// The manager over the transport on the simulated radio: what goes on the
// air, the response timer, reassembly, search, open and close, and which
// delegate call each reply makes on which thread.

#include <gtest/gtest.h>

#include <atomic>

#include "tests/readers/ostrel/ostrel_link_support.h"

namespace ostrel_test {
namespace {

const Bytes kExtKsnReply = replyFrame(0x02, 0x80, 0x00, cat({run(8, 0x01), run(10, 0x11)}));

class OstrelManagerTest : public OstrelStackTest {
 protected:
  void SetUp() override {
    OstrelStackTest::SetUp();
    module = std::make_unique<Module>();
  }
  void TearDown() override {
    module.reset();
    OstrelStackTest::TearDown();
  }
  // Opened, with the frames written so far forgotten.
  void openReader() {
    ASSERT_EQ(open(module->device->identifier()), 0);
    ASSERT_TRUE(manager()->isConnected());
  }
  // The transport's entry for the reader, once a search or an open by
  // identifier has named it.
  std::shared_ptr<OstrelMyPeripheral> entryOf(const Module& reader) {
    for (const auto& entry : manager()->transport()->devicesList())
      if (entry->peripheral() && entry->peripheral()->identifier() == reader.device->identifier()) return entry;
    return nullptr;
  }
  bool named(const Module& reader) { return entryOf(reader) != nullptr; }
  // A search of a second, to its end.
  void search() {
    delegate->clear();
    manager()->searchDevices(delegate, 1000);
    ASSERT_TRUE(drive("the search's end", [&] {
      auto lines = delegate->lines();
      return !lines.empty() && lines.back() == "discoverComplete";
    }, 3s));
  }
  // The reader's peripheral as a search finds it.
  std::shared_ptr<Peripheral> find(const Module& reader) {
    search();
    for (const auto& p : delegate->found())
      if (p->identifier() == reader.device->identifier()) return p;
    return nullptr;
  }
  // Opens a found reader from a worker, as the application may; answers the result.
  int openFound(const std::shared_ptr<Peripheral>& found, int timeoutMs) {
    auto m = manager();
    std::weak_ptr<CommunicationCallBack> d = delegate;
    kuvaro::testing::Async<int> call([=] { return m->openDevice(found, d, timeoutMs); });
    drive("openDevice to return", [&] { return call.isDone(); }, std::chrono::milliseconds(timeoutMs) + 5s);
    return call.get("openDevice");
  }
  // Opens a reader from a worker with that delegate, by its identifier or as
  // a search found it; answers the result.
  int openWith(const std::shared_ptr<Delegate>& d, const Module& reader, const std::shared_ptr<Peripheral>& found,
               int timeoutMs) {
    auto m = manager();
    std::weak_ptr<CommunicationCallBack> weak = d;
    const std::string id = reader.device->identifier();
    kuvaro::testing::Async<int> call(
        [=] { return found ? m->openDevice(found, weak, timeoutMs) : m->openDevice(id, weak, timeoutMs); });
    drive("openDevice to return", [&] { return call.isDone(); }, std::chrono::milliseconds(timeoutMs) + 5s);
    return call.get("openDevice");
  }
  // The reader an open just linked, no command sent to it yet, is the one
  // commands go to, and its own loss is heard, once.
  void expectItServesAndItsLossIsHeard(Module& reader) {
    manager()->Request_GetExtKsn();
    EXPECT_TRUE(framesReach(reader, 1)) << "commands go to the reader asked for";
    reader.reply(kExtKsnReply);
    runFor(500ms);
    EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});
    delegate->clear();
    reader.device->dropLink(kErrorPeripheralDisconnected);
    runFor(15s);
    EXPECT_EQ(delegate->lines(), std::vector<std::string>{"onError:7"}) << "its own loss is heard, once";
  }
  std::unique_ptr<Module> module;
};

TEST_F(OstrelManagerTest, ExtendedKsnGoesOutFramedAndItsReplyArrivesAsARecord) {
  openReader();
  manager()->Request_GetExtKsn();
  ASSERT_TRUE(framesReach(*module, 1));
  EXPECT_EQ(module->frames().back(), H("4D 00 06 00 02 80 04 00 00 CD"));
  EXPECT_EQ(module->writesTo(kRx).back().type, WriteType::WithResponse);  // both write properties: with response

  runFor(3s);
  module->reply(kExtKsnReply);
  ASSERT_TRUE(drive("a delegate call", [&] { return !delegate->lines().empty(); }, 1s));
  runFor(20s);  // the timer was stopped by the reply
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});
  EXPECT_EQ(delegate->labels().front(), OstrelCommunicationManagerBase::kReplyQueueLabel);
  const auto record = delegate->records().front();
  EXPECT_EQ(Bytes(record.psamno, record.psamno + record.psamnoLen), run(8, 0x01));
}

TEST_F(OstrelManagerTest, NoReplyIsReportedOnceTheTimeOutAndFiveSecondsHavePassed) {
  openReader();
  const auto sent = clock->ticks();
  manager()->Request_GetExtKsn();
  ASSERT_TRUE(drive("a delegate call", [&] { return !delegate->lines().empty(); }, 15s));
  EXPECT_EQ(clock->ticks() - sent, 9s);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:-3"});
  EXPECT_EQ(delegate->labels().front(), OstrelCommunicationManagerBase::kTimerThreadName);

  // Device kind 5 hears onTimeout instead.
  delegate->clear();
  manager()->setDeviceKind(5);
  manager()->Request_GetKsn();
  ASSERT_TRUE(drive("a delegate call", [&] { return !delegate->lines().empty(); }, 15s));
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"onTimeout"});
}

TEST_F(OstrelManagerTest, ANewCommandEndsTheWaitForThePreviousOne) {
  openReader();
  const auto start = clock->ticks();
  manager()->Request_GetExtKsn();  // would time out at 9 s
  runFor(5s);
  manager()->Request_GetCardNo(20);  // times out at 5 + 25 s
  ASSERT_TRUE(drive("a delegate call", [&] { return !delegate->lines().empty(); }, 40s));
  EXPECT_EQ(clock->ticks() - start, 30s);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:-3"});
}

TEST_F(OstrelManagerTest, NotificationsAreReassembledAndBadFramesDropped) {
  openReader();
  struct Case {
    const char* what;
    std::vector<Bytes> notifications;
    std::vector<std::string> calls;  // within the command's 9 s and a little after
  };
  Bytes badCheck = kExtKsnReply;
  badCheck.back() ^= 0x01;
  const Bytes rest(kExtKsnReply.begin() + 2, kExtKsnReply.end());
  const Case cases[] = {
      {"split after its first two bytes", {H("6D 00"), Bytes(rest.begin(), rest.begin() + 20),
                                           Bytes(rest.begin() + 20, rest.end())}, {"dataArrive:0 status 0"}},
      {"bad check byte", {Bytes(badCheck.begin(), badCheck.begin() + 20), Bytes(badCheck.begin() + 20, badCheck.end())},
       {"dataArrive:-3"}},
      {"noise before the frame", {H("00 11 22"), Bytes(kExtKsnReply.begin(), kExtKsnReply.begin() + 20),
                                  Bytes(kExtKsnReply.begin() + 20, kExtKsnReply.end())}, {"dataArrive:0 status 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate->clear();
    manager()->Request_GetExtKsn();
    runFor(1s);
    for (const auto& n : c.notifications) module->notify(n);
    runFor(10s);
    EXPECT_EQ(delegate->lines(), c.calls);
  }
}

TEST_F(OstrelManagerTest, RepliesMakeTheirDelegateCalls) {
  openReader();
  struct Case {
    const char* what;
    Bytes frame;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"card read waits for a card", replyFrame(0x02, 0xA0, 0x80, {}), {"onWaitingForCardSwipe"}},
      {"EMV in progress", replyFrame(0x02, 0xA0, 0x84, {}), {"EmvOperationWaitiing"}},
      {"reader time-out", replyFrame(0x02, 0x80, 0x01, {}), {"onTimeout"}},
      {"unknown status", replyFrame(0x02, 0x80, 0x0A, {}), {"dataArrive:0 status 10"}},
      {"terminal type", replyFrame(0x09, 0x1B, 0x00, H("12 00 00 00")), {"onDeviceKind:12", "dataArrive:0 status 0"}},
      {"second issuance failed", replyFrame(0x09, 0x23, 0x86, {}), {"onICResponse:-1 [] []"}},
      {"parameters refused", replyFrame(0x09, 0x22, 0xF2, {}), {"onLoadParam:-2"}},
      {"too short", H("6D 00 01 00 6C"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate->clear();
    module->reply(c.frame);
    runFor(500ms);
    EXPECT_EQ(delegate->lines(), c.calls);
    for (const auto& label : delegate->labels()) EXPECT_EQ(label, OstrelCommunicationManagerBase::kReplyQueueLabel);
  }
}

TEST_F(OstrelManagerTest, DeviceKind5DeliversKsnAndCardReadOnMain) {
  openReader();
  manager()->setDeviceKind(5);
  module->reply(replyFrame(0x02, 0x00, 0x00, cat({run(10, 0xA0), ascii("V1.2.03")})));
  runFor(500ms);
  EXPECT_EQ(delegate->lines(), (std::vector<std::string>{"onGetKsnCompleted:a0a1a2a3a4a5a6a7a8a9",
                                                         "onGetKsnAndVersionCompleted:a0a1a2a3a4a5a6a7a8a9,V1.2.03"}));
  EXPECT_EQ(delegate->labels(), (std::vector<std::string>{"main", "main"}));

  // A stripe card: no random, no tracks lengths, expiry and a 4-digit number, no PAN block, a 2-byte KSN.
  delegate->clear();
  const Bytes card = cat({H("30 00 00 00 00"), H("04 DE AD BE EF"), ascii("2612"), H("04"), ascii("1234"),
                          H("02 99 98")});
  module->reply(replyFrame(0x02, 0xA0, 0x00, card));
  runFor(500ms);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"onDecodeCompleted:d 1234"});
  EXPECT_EQ(delegate->labels(), std::vector<std::string>{"main"});
}

TEST_F(OstrelManagerTest, KeyRepairLoadsItsPagesAndStopsOnAFailure) {
  openReader();
  manager()->setPublicKeyRepairPages({run(235, 0x00), run(203, 0x80)});
  manager()->publickeyRepair();
  ASSERT_TRUE(framesReach(*module, 1));
  const Bytes page0 = module->frames().back();
  EXPECT_EQ(Bytes(page0.begin(), page0.begin() + 11), H("4D 00 F3 00 09 22 0A 00 ED 00 00"));  // page 0 of 235 bytes, reader time-out 10 s
  module->reply(replyFrame(0x09, 0x22, 0x00, H("01")));
  ASSERT_TRUE(framesReach(*module, 2));
  EXPECT_EQ(module->frames().back()[10], 0x01);  // page 1
  module->reply(replyFrame(0x09, 0x22, 0x00, H("02")));
  runFor(500ms);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"didfinishICUpdate"});
  EXPECT_EQ(delegate->labels(), std::vector<std::string>{"main"});

  // A page the reader refuses ends the repair: the caller hears -1, and the
  // next parameter reply is the caller's again.
  delegate->clear();
  manager()->publickeyRepair();
  ASSERT_TRUE(framesReach(*module, 3));
  module->reply(replyFrame(0x09, 0x22, 0x86, {}));
  runFor(500ms);
  module->reply(replyFrame(0x09, 0x22, 0x00, H("07")));
  runFor(500ms);
  EXPECT_EQ(delegate->lines(), (std::vector<std::string>{"onLoadParam:-1", "onLoadParam:07"}));
}

TEST_F(OstrelManagerTest, CommandsThatCannotGoOutAreReportedAtOnce) {
  // Not connected: no reply can come.
  manager()->setCommunication(delegate);
  manager()->Request_GetExtKsn();
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:-3"});

  // Too long for a packet: nothing written.
  openReader();
  delegate->clear();
  const size_t before = module->frames().size();
  manager()->Request_ThroughOrders(0, 0, Bytes(600, 0xAA), 4);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:-4"});
  runFor(20s);
  EXPECT_EQ(module->frames().size(), before);
  EXPECT_EQ(delegate->lines().size(), 1u);
}

TEST_F(OstrelManagerTest, SearchReportsReadersAndStopsAfterWholeSeconds) {
  const auto start = clock->ticks();
  manager()->searchDevices(delegate, 2500);
  ASSERT_TRUE(drive("the search's end", [&] {
    auto lines = delegate->lines();
    return !lines.empty() && lines.back() == "discoverComplete";
  }, 5s));
  EXPECT_EQ(clock->ticks() - start, 2s);
  EXPECT_EQ(delegate->lines(),
            (std::vector<std::string>{"discoverBLeDevice:" + module->device->identifier(), "discoverComplete"}));
}

TEST_F(OstrelManagerTest, OpeningStopsASearchAndTakesAFoundPeripheral) {
  manager()->searchDevices(delegate, 20000);
  ASSERT_TRUE(drive("a reader found", [&] { return !delegate->found().empty(); }, 2s));
  const auto start = clock->ticks();
  auto m = manager();
  auto found = delegate->found().front();
  std::weak_ptr<CommunicationCallBack> d = delegate;
  kuvaro::testing::Async<int> call([=] { return m->openDevice(found, d, 30000); });
  drive("openDevice to return", [&] { return call.isDone(); }, 35s);
  EXPECT_EQ(call.get("openDevice"), 0);
  EXPECT_LT(clock->ticks() - start, 5s);
  EXPECT_EQ(delegate->lines().back(), "discoverComplete");  // the search ended with the open, not at 20 s

  // A later search leaves the reader in use served.
  manager()->searchDevices(delegate, 1000);
  runFor(1500ms);
  delegate->clear();
  manager()->Request_GetExtKsn();
  ASSERT_TRUE(framesReach(*module, 1));
  module->reply(kExtKsnReply);
  runFor(500ms);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});
}

TEST_F(OstrelManagerTest, OpenOnMainServesTheCentralInItsNestedRun) {
  // Main blocks in the open, so another thread moves the clock until it
  // returns (bounded in real time: a fault fails the test, it does not hang).
  std::atomic<bool> opened{false};
  kuvaro::testing::TestThread ticker([&] {
    const auto limit = std::chrono::steady_clock::now() + kuvaro::testing::kWatchdog;
    while (!opened && std::chrono::steady_clock::now() < limit) clock->advance(10ms);
  });
  EXPECT_EQ(manager()->openDevice(module->device->identifier(), delegate, 60000), 0);
  opened = true;
  ticker.join("the clock ticker");
}

TEST_F(OstrelManagerTest, OpenCloseAndLinkLoss) {
  // Under a second of time-out the wait ends before the reader can connect.
  EXPECT_EQ(open("00000000-0000-0000-0000-000000000000", 5000), -1);  // nobody by that identifier
  EXPECT_EQ(open(module->device->identifier(), 999), -1);

  openReader();
  EXPECT_EQ(open(module->device->identifier(), 999), 0);  // already connected

  delegate->clear();
  {
    auto m = manager();
    kuvaro::testing::Async<bool> close([m] {
      m->closeDevice();
      return true;
    });
    drive("closeDevice to return", [&] { return close.isDone(); }, 5s);
    EXPECT_TRUE(close.get("closeDevice"));
  }
  EXPECT_FALSE(manager()->isConnected());
  const auto lines = delegate->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "closeOk"), lines.end());

  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string call;
  };
  const Case cases[] = {
      {"link dropped", [&] { module->device->dropLink(kErrorPeripheralDisconnected); }, "onError:7"},
      {"link timed out", [&] { module->device->dropLink(kErrorConnectionTimeout); }, "onError:6"},
      {"radio off", [] { SimulatedRadio::shared().setState(ManagerState::PoweredOff); },
       "onError:14 从控制中心关掉了蓝牙"},
  };
  // Each with a command under way: the loss is its answer, and its wait
  // (9 s) running out later says nothing more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedRadio::shared().setState(ManagerState::PoweredOn);
    runFor(100ms);
    openReader();
    const size_t sent = module->frames().size();
    manager()->Request_GetExtKsn();
    ASSERT_TRUE(framesReach(*module, sent + 1));
    delegate->clear();
    c.fault();
    runFor(500ms);
    EXPECT_FALSE(manager()->isConnected());
    ASSERT_FALSE(delegate->lines().empty());
    EXPECT_EQ(delegate->lines().back(), c.call);
    EXPECT_EQ(delegate->labels().back(), "main");
    runFor(15s);
    EXPECT_EQ(delegate->lines().back(), c.call) << "no time-out after the loss";
  }
}

// An open that ran out of time while its reader's link was being prepared
// ends that link. A link that comes up for that reader later with no open
// waiting for it (a connect nobody asked for) is ended at once too, even
// halfway through a reply of the reader in use: no frame goes to it, it never
// becomes the link in use, the reply is whole and nobody hears of a loss. The
// reader in use going still is one, and ends the command under way.
TEST_F(OstrelManagerTest, ALinkNoOpenWaitsForIsEndedAndLeavesTheLinkInUseAlone) {
  // Of a kind that takes the patch, it never answers the read of its memory:
  // its preparation stalls with its link up.
  ModuleFacts stalling{"5348534895 rev A", "50485051485048 build 7"};
  stalling.answersMemoryReads = false;
  Module earlier(stalling);
  EXPECT_EQ(open(earlier.device->identifier(), 3000), -1);
  EXPECT_EQ(earlier.linksUp(), 1);
  EXPECT_FALSE(earlier.device->isConnected()) << "the open that gave up ended its link";
  openReader();
  runFor(1s);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{}) << "the end of a link given up is no loss";
  auto earlierEntry = entryOf(earlier);
  ASSERT_TRUE(earlierEntry);

  size_t sent = module->frames().size();
  manager()->Request_GetExtKsn();
  ASSERT_TRUE(framesReach(*module, sent + 1));
  ASSERT_GT(kExtKsnReply.size(), kPacketSize);
  module->notify(Bytes(kExtKsnReply.begin(), kExtKsnReply.begin() + kPacketSize));
  runFor(100ms);  // the reply's first notification is in
  manager()->transport()->connectDevice(earlierEntry);  // asked for by no open
  ASSERT_TRUE(drive("the unasked link to come up and be ended",
                    [&] { return earlier.linksUp() == 2 && !earlier.device->isConnected(); }, 3s));
  runFor(100ms);  // the report of its end is in
  EXPECT_TRUE(manager()->isConnected());
  EXPECT_EQ(manager()->transport()->connectedPeripheral(), entryOf(*module));
  module->reply(Bytes(kExtKsnReply.begin() + kPacketSize, kExtKsnReply.end()));
  runFor(15s);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});
  EXPECT_TRUE(earlier.frames().empty()) << "no frame goes over a link nobody waits for";

  delegate->clear();
  sent = module->frames().size();
  manager()->Request_GetExtKsn();
  ASSERT_TRUE(framesReach(*module, sent + 1));
  module->device->dropLink(kErrorPeripheralDisconnected);
  runFor(500ms);
  EXPECT_FALSE(manager()->isConnected());
  runFor(15s);
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"onError:7"}) << "the loss answers the command, once";
}

// An open that gives up ends the connect it started, however far it got, so
// the reader picked after it is the one that reads the card: the open of the
// picked reader answers 0 only once its own link is set up, commands go to
// it, and the earlier reader does not link again, neither through the connect
// its open left (late: it was due while the picked reader's open waits) nor
// through one that no open asked for.
TEST_F(OstrelManagerTest, TheReaderPickedAfterAnOpenGaveUpIsTheOneThatReadsTheCard) {
  enum class GaveUp { kLinkLate, kPreparing, kBeforeRetrieval };
  struct Case {
    const char* what;
    GaveUp gaveUp;
    bool byIdentifier;  // else by the peripheral a search found
    bool pickedLinks;   // false: the picked reader never answers
    bool unaskedLink;   // the earlier reader is connected, by no open, while the picked reader's open waits
  };
  const Case cases[] = {
      {"late link, found reader", GaveUp::kLinkLate, false, true, false},
      {"late link, reader by identifier", GaveUp::kLinkLate, true, true, false},
      {"late link, found reader that never answers", GaveUp::kLinkLate, false, false, false},
      {"late link, reader by identifier that never answers", GaveUp::kLinkLate, true, false, false},
      {"link up in its preparation, found reader", GaveUp::kPreparing, false, true, false},
      {"before its reader was retrieved, reader by identifier", GaveUp::kBeforeRetrieval, true, true, false},
      {"late link, then a connect no open asked for, found reader", GaveUp::kLinkLate, false, true, true},
  };
  // A row that fails stops there; the next row still runs.
  const auto row = [&](const Case& c) {
    OstrelCommunicationManagerBase::resetForTesting();
    SimulatedRadio::resetForTesting();
    delegate->clear();
    ModuleFacts facts;
    if (c.gaveUp == GaveUp::kPreparing) {
      // Of a kind that takes the patch, it never answers the read of its
      // memory: its preparation stalls with its link up.
      facts = {"5348534895 rev A", "50485051485048 build 7"};
      facts.answersMemoryReads = false;
    }
    Module earlier(facts);
    Module picked;
    // The earlier reader's link is due 2.5 s after its connect: after its
    // open gives up (1 s), while the picked reader's open waits (it names its
    // reader a second after it starts, whose link comes up 3 s later).
    if (c.gaveUp == GaveUp::kLinkLate)
      earlier.device->setConnectBehaviour(SimulatedPeripheral::ConnectBehaviour::Normal, 2500ms);
    picked.device->setConnectBehaviour(c.pickedLinks ? SimulatedPeripheral::ConnectBehaviour::Normal
                                                     : SimulatedPeripheral::ConnectBehaviour::Never,
                                       3s);
    std::shared_ptr<Peripheral> found;
    if (!c.byIdentifier) {
      found = find(picked);
      ASSERT_TRUE(found);
    }

    const int earlierTimeoutMs =
        c.gaveUp == GaveUp::kPreparing ? 3000 : c.gaveUp == GaveUp::kBeforeRetrieval ? 999 : 1000;
    EXPECT_EQ(open(earlier.device->identifier(), earlierTimeoutMs), -1);
    EXPECT_FALSE(earlier.device->isConnected());

    delegate->clear();
    auto m = manager();
    std::weak_ptr<CommunicationCallBack> d = delegate;
    const std::string id = picked.device->identifier();
    kuvaro::testing::Async<int> opening(
        [=] { return found ? m->openDevice(found, d, 10000) : m->openDevice(id, d, 10000); });
    if (c.unaskedLink) {
      ASSERT_TRUE(drive("the open to connect its reader", [&] {
        auto entry = entryOf(picked);
        return entry && entry->connectStaus() == OstrelMyPeripheral::kConnecting;
      }, 3s));
      auto entry = entryOf(earlier);
      ASSERT_TRUE(entry);
      m->transport()->connectDevice(entry);
      ASSERT_TRUE(drive("the unasked link to come up and be ended",
                        [&] { return earlier.linksUp() == 1 && !earlier.device->isConnected(); }, 3s));
      ASSERT_FALSE(opening.isDone()) << "the open waits on for its own reader";
    }
    // It returns after the time the earlier link was due: looked at as it
    // returns, before the picked reader's link could still come up.
    drive("the open to return", [&] { return opening.isDone(); }, 12s);
    const int result = opening.get("the open of the picked reader");
    EXPECT_FALSE(earlier.device->isConnected());
    EXPECT_EQ(manager()->isConnected(), c.pickedLinks);
    if (c.pickedLinks) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(picked.device->isSubscribed(kTx)) << "the open answered once its own reader's link was set up";
      EXPECT_EQ(delegate->lines(), std::vector<std::string>{}) << "the end of the earlier reader's link is no loss";
      expectItServesAndItsLossIsHeard(picked);
      EXPECT_FALSE(manager()->isConnected());
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_FALSE(picked.device->isConnected());
      manager()->Request_GetExtKsn();
      EXPECT_TRUE(callsReach(1));
      EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:-3"}) << "no link to send over";
      picked.device->setConnectBehaviour(SimulatedPeripheral::ConnectBehaviour::Normal);
    }
    EXPECT_TRUE(earlier.frames().empty()) << "no command went to the earlier reader";

    // The next open of the picked reader connects it anew, and it answers.
    delegate->clear();
    const size_t sent = picked.frames().size();
    ASSERT_EQ(c.byIdentifier ? open(id, 5000) : openFound(found, 5000), 0);
    manager()->Request_GetExtKsn();
    ASSERT_TRUE(framesReach(picked, sent + 1));
    picked.reply(kExtKsnReply);
    runFor(500ms);
    EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    row(c);
  }
}

// An open of the reader whose link is in use answers at once, its link left
// as it is: only the delegate changes.
TEST_F(OstrelManagerTest, AnOpenOfTheReaderInUseAnswersAtOnceAndOnlyTakesTheNewDelegate) {
  auto found = find(*module);
  ASSERT_TRUE(found);
  for (const bool byIdentifier : {true, false}) {
    SCOPED_TRACE(byIdentifier ? "by identifier" : "found reader");
    auto earlier = std::make_shared<Delegate>();
    ASSERT_EQ(openWith(earlier, *module, nullptr, 30000), 0);
    const int links = module->linksUp();
    delegate->clear();
    const auto start = clock->ticks();
    EXPECT_EQ(openWith(delegate, *module, byIdentifier ? nullptr : found, 999), 0);
    EXPECT_LT(clock->ticks() - start, 1s) << "at once";
    EXPECT_EQ(module->linksUp(), links) << "its link kept";
    const size_t sent = module->frames().size();
    manager()->Request_GetExtKsn();
    ASSERT_TRUE(framesReach(*module, sent + 1));
    module->reply(kExtKsnReply);
    runFor(500ms);
    EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:0 status 0"});
    EXPECT_EQ(earlier->lines(), std::vector<std::string>{}) << "the delegate replaced hears nothing more";
  }
}

// An open of another reader while a link is in use ends that link and opens
// the reader asked for: 0 once that reader's own link is set up, -1 when it
// is not (within the time-out, or at once when nobody has its identifier).
// The end the open asked for is no loss: neither delegate hears of it, and
// nothing of the earlier link (a reply still on its way, the wait for the
// reply to a command sent over it) reaches the delegate of the open.
// Commands go to the reader asked for, and its own loss is heard as such.
TEST_F(OstrelManagerTest, AnOpenOfAnotherReaderEndsTheLinkInUseAndOpensTheOneAskedFor) {
  enum class Picked { kLinks, kNeverAnswers, kUnknown, kRadioOff };
  struct Case {
    const char* what;
    bool byIdentifier;  // else by the peripheral a search found
    Picked picked;
    int timeoutMs;
    bool replyOnItsWay;  // a command sent over the earlier link, its reply on its way to the phone
  };
  const Case cases[] = {
      {"by identifier", true, Picked::kLinks, 10000, false},
      {"found reader", false, Picked::kLinks, 10000, false},
      {"by identifier, a reply of the earlier reader on its way", true, Picked::kLinks, 10000, true},
      {"found reader, a reply of the earlier reader on its way", false, Picked::kLinks, 10000, true},
      {"by identifier, under a second of time-out", true, Picked::kLinks, 999, false},
      {"by identifier, never answers", true, Picked::kNeverAnswers, 5000, false},
      {"found reader, never answers", false, Picked::kNeverAnswers, 5000, false},
      {"an identifier nobody has", true, Picked::kUnknown, 5000, false},
      {"found reader, the radio off while it is opened", false, Picked::kRadioOff, 5000, false},
  };
  const auto row = [&](const Case& c) {
    OstrelCommunicationManagerBase::resetForTesting();
    SimulatedRadio::resetForTesting();
    Module earlier, picked;
    if (c.picked != Picked::kLinks) picked.device->setConnectBehaviour(SimulatedPeripheral::ConnectBehaviour::Never);
    std::shared_ptr<Peripheral> found;
    if (!c.byIdentifier) {
      found = find(picked);
      ASSERT_TRUE(found);
    }
    auto first = std::make_shared<Delegate>();
    ASSERT_EQ(openWith(first, earlier, nullptr, 30000), 0);
    ASSERT_TRUE(earlier.device->isSubscribed(kTx));
    if (c.replyOnItsWay) {
      manager()->Request_GetExtKsn();
      ASSERT_TRUE(framesReach(earlier, 1));
      earlier.reply(kExtKsnReply);
      clock->advance(200ms);  // its notifications are on their way to main, which has not run them
    }
    const size_t toEarlier = earlier.frames().size();
    delegate->clear();

    auto m = manager();
    std::weak_ptr<CommunicationCallBack> d = delegate;
    const std::string id = c.picked == Picked::kUnknown ? "00000000-0000-0000-0000-000000000000"
                                                        : picked.device->identifier();
    kuvaro::testing::Async<int> opening(
        [=] { return found ? m->openDevice(found, d, c.timeoutMs) : m->openDevice(id, d, c.timeoutMs); });
    if (c.replyOnItsWay) {
      ASSERT_TRUE(earlier.waitForLinksDown(1)) << "the open ends the earlier link first";
    }
    if (c.picked == Picked::kRadioOff) {
      ASSERT_TRUE(drive("the open to connect its reader", [&] {
        auto entry = entryOf(picked);
        return entry && entry->connectStaus() == OstrelMyPeripheral::kConnecting;
      }, 3s));
      SimulatedRadio::shared().setState(ManagerState::PoweredOff);
      runFor(100ms);
      SimulatedRadio::shared().setState(ManagerState::PoweredOn);
    }
    drive("the open to return", [&] { return opening.isDone(); }, std::chrono::milliseconds(c.timeoutMs) + 5s);
    const int result = opening.get("the open of the reader picked");
    EXPECT_FALSE(earlier.device->isConnected()) << "the open ended the earlier reader's link";
    const bool links = c.picked == Picked::kLinks && c.timeoutMs >= 1000;
    EXPECT_EQ(result, links ? 0 : -1);
    EXPECT_EQ(manager()->isConnected(), links);
    // Past the wait for the reply to the earlier reader's command (9 s).
    runFor(10s);
    std::vector<std::string> heard;
    if (c.picked == Picked::kRadioOff) heard = {"onError:14 从控制中心关掉了蓝牙"};
    EXPECT_EQ(delegate->lines(), heard) << "the end of the earlier link, its reply and its wait are not the open's";
    if (links) {
      EXPECT_TRUE(picked.device->isSubscribed(kTx)) << "the open answered once its own reader's link was set up";
      expectItServesAndItsLossIsHeard(picked);
    } else {
      EXPECT_FALSE(picked.device->isConnected());
      delegate->clear();
      manager()->Request_GetExtKsn();
      EXPECT_TRUE(callsReach(1));
      EXPECT_EQ(delegate->lines(), std::vector<std::string>{"dataArrive:-3"}) << "no link to send over";
    }
    EXPECT_EQ(earlier.frames().size(), toEarlier) << "no command went to the earlier reader";
    EXPECT_EQ(first->lines(), std::vector<std::string>{}) << "the delegate replaced hears nothing more";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    row(c);
  }
}

// The radio going off ends every link and pending connect without a word from
// the platform: the reader an open waits for counts as down too, also when a
// search has dropped it from the list meanwhile, and a later open of it
// connects it afresh.
TEST_F(OstrelManagerTest, ARadioOffDuringAnOpenLeavesItsReaderDown) {
  module->device->setConnectBehaviour(SimulatedPeripheral::ConnectBehaviour::Never);
  auto found = find(*module);
  ASSERT_TRUE(found);
  auto entry = entryOf(*module);
  ASSERT_TRUE(entry);
  auto m = manager();
  std::weak_ptr<CommunicationCallBack> d = delegate;
  kuvaro::testing::Async<int> opening([=] { return m->openDevice(found, d, 10000); });
  ASSERT_TRUE(drive("the open to connect its reader",
                    [&] { return entry->connectStaus() == OstrelMyPeripheral::kConnecting; }, 3s));
  module->device->setAdvertising(false);
  search();
  ASSERT_FALSE(named(*module)) << "a new search emptied the list and did not hear the reader";
  SimulatedRadio::shared().setState(ManagerState::PoweredOff);
  runFor(100ms);
  EXPECT_EQ(entry->connectStaus(), OstrelMyPeripheral::kNotConnected);
  SimulatedRadio::shared().setState(ManagerState::PoweredOn);
  drive("the open to return", [&] { return opening.isDone(); }, 12s);
  EXPECT_EQ(opening.get("the open"), -1);

  module->device->setConnectBehaviour(SimulatedPeripheral::ConnectBehaviour::Normal);
  EXPECT_EQ(openFound(found, 5000), 0) << "a later open connects it afresh";
  EXPECT_TRUE(module->device->isSubscribed(kTx));
}

TEST_F(OstrelManagerTest, ACloseThatThePlatformNeverAnswersEndsAtItsBound) {
  openReader();
  delegate->clear();
  auto m = manager();
  kuvaro::testing::Async<bool> close([m] {
    m->closeDevice();
    return true;
  });
  // Main is not pumped: the platform's reports of the link going down, which
  // come on main, never reach the transport while the close waits.
  const auto start = clock->ticks();
  const auto bound = ITBluetoothController::kCloseTimeout;
  while (!close.isDone() && clock->ticks() - start <= bound + 1s) clock->advance(100ms);
  ASSERT_TRUE(close.get("closeDevice"));
  EXPECT_GE(clock->ticks() - start, bound);
  EXPECT_FALSE(manager()->isConnected());
  EXPECT_EQ(delegate->lines(), std::vector<std::string>{"closeOk"});

  runFor(1s);  // the late reports arrive; the reader opens again
  openReader();
}

// Quitting ends the stack's timer thread (a command's response time-out is
// never reported) and an open under way returns at once.
TEST_F(OstrelManagerTest, QuittingEndsTheTimerThreadAndAnOpenUnderWay) {
  openReader();
  delegate->clear();
  manager()->Request_GetExtKsn();  // would time out at 9 s
  runFor(3s);
  OstrelCommunicationManagerBase::stopForExit();
  runFor(20s);
  EXPECT_TRUE(delegate->lines().empty()) << "no time-out reported from a stopped timer thread";

  OstrelCommunicationManagerBase::resetForTesting();
  Module silent;
  silent.device->setConnectBehaviour(SimulatedPeripheral::ConnectBehaviour::Never);
  auto m = manager();
  std::weak_ptr<CommunicationCallBack> d = delegate;
  kuvaro::testing::Async<int> opening([=, id = silent.device->identifier()] { return m->openDevice(id, d, 30000); });
  runFor(3s);  // the open is waiting for its reader
  ASSERT_FALSE(opening.isDone());
  OstrelCommunicationManagerBase::stopForExit();
  EXPECT_EQ(opening.get("the open, ended by quitting"), -1);
}

TEST_F(OstrelManagerTest, AModuleOfAPatchedKindIsPatchedBeforeNotificationsGoOn) {
  struct Case {
    const char* what;
    uint16_t memory;
    std::vector<Bytes> memoryWrites;
  };
  const Case cases[] = {
      {"unpatched", 0x0001, {H("09 D9 7E 02 00 17")}},
      {"already patched", 23, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OstrelCommunicationManagerBase::resetForTesting();
    SimulatedRadio::resetForTesting();
    // Revision texts of the first kind that takes the patch, as the module compares them.
    Module patched({"5348534895 rev A", "50485051485048 build 7", c.memory});
    ASSERT_EQ(open(patched.device->identifier()), 0);
    std::vector<Bytes> memoryWrites;
    for (const auto& w : patched.writesTo(kAirPatch))
      if (w.value[0] == 0x09) memoryWrites.push_back(w.value);
    EXPECT_EQ(memoryWrites, c.memoryWrites);
    EXPECT_TRUE(manager()->transport()->isPatch());
    EXPECT_TRUE(patched.device->isSubscribed(kTx));
  }
}

}  // namespace
}  // namespace ostrel_test
