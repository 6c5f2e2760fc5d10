/*
 * Tests QVDivision's tree of subdivisions and QVLocation's validity rules and coding. A division
 * keeps a parent link and lookups by code and by name. Adding, replacing, removing, copying and
 * decoding must all keep these in step with the child list. A location is judged by the age of its
 * fix and by how far its placemark and city points lie from it, with a ManualClock set as the
 * current clock for each test.
 */
#include <gtest/gtest.h>

#include "app/model/QVDivision.h"
#include "app/model/QVJsonUtil.h"
#include "app/model/QVLocation.h"
#include "app/model/QVTransferObject.h"
#include "platform/foundation/clock.h"

using platform::Value;

namespace {

// A bare division with only its code and name set.
std::shared_ptr<QVDivision> division(const std::string& code, const std::string& name) {
  auto d = std::make_shared<QVDivision>();
  d->code = code;
  d->name = name;
  return d;
}

// Wraps an object as a Value so it can be the root of a keyed archive.
Value handle(std::shared_ptr<platform::Object> o) { return Value(std::move(o)); }

TEST(DivisionTest, AddingMovesAChildAndKeepsOneEntry) {
  auto zj = division("33", "浙江");
  auto js = division("32", "江苏");
  auto hz = division("3301", "杭州");
  // Adding hz to zj after js must move it: js loses it, and its parent becomes zj.
  js->addSubdivision(hz);
  zj->addSubdivision(hz);
  // A second add of the same child and an add of null both leave a single entry.
  zj->addSubdivision(hz);
  zj->addSubdivision(nullptr);
  EXPECT_EQ(zj->subdivisions().size(), 1u);
  EXPECT_EQ(hz->superDivision(), zj);
  EXPECT_EQ(zj->subdivisionWithCode("3301"), hz);
  EXPECT_EQ(zj->subdivisionWithName("杭州"), hz);
  EXPECT_TRUE(js->subdivisions().empty());
  EXPECT_FALSE(js->subdivisionWithCode("3301"));
  EXPECT_FALSE(js->subdivisionWithName("杭州"));

  hz->removeFromSuperDivision();
  EXPECT_FALSE(hz->superDivision());
  EXPECT_FALSE(zj->subdivisionWithCode("3301"));
}

TEST(DivisionTest, SettingTheListReparentsAndDetaches) {
  auto zj = division("33", "浙江");
  auto hz = division("3301", "杭州");
  auto nb = division("3302", "宁波");
  auto wz = division("3303", "温州");
  // The second list drops hz, which is detached, and keeps nb, which stays parented.
  zj->setSubdivisions({hz, nb});
  zj->setSubdivisions({nb, wz});
  EXPECT_EQ(nb->superDivision(), zj);
  EXPECT_EQ(wz->superDivision(), zj);
  EXPECT_FALSE(hz->superDivision());
  EXPECT_FALSE(zj->subdivisionWithCode("3301"));
  EXPECT_EQ(zj->subdivisionWithName("温州"), wz);
  zj->setSubdivisions({});
  EXPECT_FALSE(nb->superDivision());
  EXPECT_TRUE(zj->subdivisionCodeMap().empty());
}

TEST(DivisionTest, DecodingRebuildsParentsAndMapsButNeverCodesThem) {
  auto zj = division("33", "浙江");
  zj->level = 1;
  zj->addSubdivision(division("3301", "杭州"));
  zj->addSubdivision(division("3302", "宁波"));

  platform::Dictionary json = zj->jsonValue();
  // The parent link and code map are derived, so they are left out of JSON and must be rebuilt on
  // decoding, from JSON as well as from the archive.
  EXPECT_FALSE(json.contains("subdivisionCodeMap"));
  EXPECT_FALSE(json.contains("superDivision"));
  auto fromJson = std::dynamic_pointer_cast<QVDivision>(QVJsonUtil::objectWithJsonValue(Value(json), &QVDivision::staticClass()).object());

  auto data = QVKeyedArchiver::archivedDataWithRootObject(handle(zj));
  auto fromArchive = QVKeyedUnarchiver::unarchiveBean<QVDivision>(data);

  // Both decoded trees must hold parent links to their own new root, not to zj.
  for (const auto& d : {fromJson, fromArchive}) {
    ASSERT_TRUE(d);
    EXPECT_EQ(d->level, 1u);
    auto nb = d->subdivisionWithCode("3302");
    ASSERT_TRUE(nb);
    EXPECT_EQ(nb->name, "宁波");
    EXPECT_EQ(nb->superDivision(), d);
    EXPECT_EQ(d->subdivisionWithName("杭州"), d->subdivisions()[0]);
  }
}

TEST(DivisionTest, CopyLeavesTheOriginalTreeIntact) {
  auto zj = division("33", "浙江");
  auto hz = division("3301", "杭州");
  zj->addSubdivision(hz);
  // The copy gets children whose parent is the copy, while hz stays with zj.
  auto copy = zj->copy();
  EXPECT_EQ(copy->code, "33");
  ASSERT_EQ(copy->subdivisions().size(), 1u);
  EXPECT_EQ(copy->subdivisions()[0]->superDivision(), copy);
  EXPECT_EQ(hz->superDivision(), zj);
  EXPECT_EQ(zj->subdivisionWithCode("3301"), hz);
}

class LocationTest : public ::testing::Test {
 protected:
  // Validity checks read the current clock, so the manual clock is installed for each test and
  // cleared afterwards.
  void SetUp() override { platform::Clock::setCurrent(clock_); }
  void TearDown() override { platform::Clock::setCurrent(nullptr); }

  // A fix `age` seconds old at 30.25 N, 120.15 E.
  QVLocation located(double age) {
    QVLocation l;
    l.latitude = 30.25;
    l.longitude = 120.15;
    // The timestamp is now minus age, so a positive age is a past fix and a negative one lies in
    // the future.
    l.location = std::make_shared<geo::Location>(30.25, 120.15, platform::Date{clock_->now().secondsSince1970 - age});
    return l;
  }
  // A point `metres` due north of the fix.
  std::shared_ptr<geo::Location> north(double metres) {
    // Metres become degrees of latitude on a sphere of radius 6371008.8 m: 30 m gives about
    // 0.00027 degrees.
    double degrees = metres / 6371008.8 * 180.0 / 3.14159265358979323846;
    return std::make_shared<geo::Location>(30.25 + degrees, 120.15, clock_->now());
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

// Here only an age between 0 and 300 seconds, both excluded, counts: 299 passes, while 300, 0 and
// a future fix fail, as does a location without a fix.
TEST_F(LocationTest, FreshnessIsStrict) {
  EXPECT_TRUE(located(299).isValid());
  EXPECT_FALSE(located(300).isValid());
  EXPECT_FALSE(located(-1).isValid());
  EXPECT_FALSE(located(0).isValid());
  QVLocation none;
  EXPECT_FALSE(none.isValid());
}

TEST_F(LocationTest, PlacemarkAndCityDistancesAreStrict) {
  QVLocation l = located(10);
  l.placemark = std::make_shared<geo::Placemark>();
  l.placemarkLocation = north(29.9);
  EXPECT_TRUE(l.isPlacemarkValid());
  l.placemarkLocation = north(30.0001);
  EXPECT_FALSE(l.isPlacemarkValid());

  l.city = std::make_shared<QVDivision>();
  l.cityLocation = north(999);
  EXPECT_TRUE(l.isCityValid());
  l.cityLocation = north(1000.001);
  EXPECT_FALSE(l.isCityValid());
  l.city.reset();
  EXPECT_FALSE(l.isCityValid());
}

TEST_F(LocationTest, PlatformObjectsArchiveButStayOutOfJson) {
  auto l = std::make_shared<QVLocation>(located(10));
  l->city = division("3301", "杭州");
  platform::Dictionary json = l->jsonValue();
  EXPECT_FALSE(json.contains("location"));  // not a JSON value
  EXPECT_TRUE(json.contains("city"));

  auto back = QVKeyedUnarchiver::unarchiveBean<QVLocation>(QVKeyedArchiver::archivedDataWithRootObject(handle(l)));
  ASSERT_TRUE(back && back->location && back->city);
  EXPECT_EQ(back->location->timestamp, l->location->timestamp);
  EXPECT_EQ(back->city->name, "杭州");
  // The description ends with the city's code and name.
  EXPECT_NE(back->description().find("city = 3301, 杭州>"), std::string::npos);

  auto transfer = std::make_shared<QVTransferObject>();
  transfer->status = 2;
  // The half second checks that the archive keeps fractional seconds.
  transfer->lastSendTime = platform::Date{1700000000.5};
  auto t = QVKeyedUnarchiver::unarchiveBean<QVTransferObject>(QVKeyedArchiver::archivedDataWithRootObject(handle(transfer)));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status, 2);
  EXPECT_EQ(t->lastSendTime, transfer->lastSendTime);
}

}  // namespace
