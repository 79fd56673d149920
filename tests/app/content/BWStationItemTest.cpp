/*
 * Checks that BWStationItem keeps its kind and raw file name in step with the general data slots
 * it inherits, and that it reads and writes catalogue entries as JSON. Test texts pass through
 * BWBaseEngine::parseReply before decodeFromJson sees them. Decoding has to survive input of any
 * shape: a member of the wrong type counts as absent and nothing is thrown.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include "app/cloud/BWBaseEngine.h"
#include "app/content/BWStationItem.h"

namespace {

// A text that does not parse is recorded as a failure but the test goes on with a null value.
Json::Value parse(const std::string& text) {
  auto value = BWBaseEngine::parseReply(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json::Value();
}

TEST(StationItem, KindNamesBothWays) {
  struct Case {
    std::optional<std::string> text;
    uint32_t kind;
    std::string name;
  } cases[] = {{"eccmovievideo", 1, "eccmovievideo"},
               {"eccmoviebanner", 2, "eccmoviebanner"},
               {"eccmoviefile", 0, "eccmoviefile"},
               {"ECCMOVIEVIDEO", 0, "eccmoviefile"},
               {"", 0, "eccmoviefile"},
               {std::nullopt, 0, "eccmoviefile"}};
  // Matching is exact, so the upper-case name falls to kind 0, and kind 0 is written back as
  // "eccmoviefile" whatever text led to it.
  for (const auto& c : cases) {
    EXPECT_EQ(BWStationItem::stationTypeFromString(c.text), c.kind) << c.text.value_or("nil");
    EXPECT_EQ(BWStationItem::stringFromStationItemType(c.kind), c.name);
  }
  EXPECT_EQ(BWStationItem::stringFromStationItemType(7), "eccmoviefile");
}

TEST(StationItem, KindAndRawNameMirrorTheDataSlots) {
  // The kind is held as decimal text in data1, so either setter changes both views; text that is
  // no number reads as kind 0.
  BWStationItem item(5);
  item.setType(2);
  EXPECT_EQ(item.data1(), "2");
  item.setData1("1");
  EXPECT_EQ(item.type(), 1u);
  EXPECT_EQ(item.typeDescription(), "eccmovievideo");
  item.setData1("junk");
  EXPECT_EQ(item.type(), 0u);
  item.setRawfilename("a.mp4");
  EXPECT_EQ(item.data2(), "a.mp4");
  item.setData2("b.mp4");
  EXPECT_EQ(item.rawfilename(), "b.mp4");

  // Through the base class too, as the item table fills a row's item.
  BWContentItem& base = item;
  // A copy of the kind kept only by the derived setters would go stale here.
  base.setData1("2");
  EXPECT_EQ(item.typeDescription(), "eccmoviebanner");
}

TEST(StationItem, ReadsACatalogueEntry) {
  BWStationItem item(5);
  item.decodeFromJson(parse(R"({"id":"abc","name":"Clip","filesize":104857600,
      "filepath":"/st/a.mp4","type":"eccmoviebanner","duration":12.34,"has_thumbnail":true,
      "thumbnailpath":"/st/a.jpg","rawfilename":"a.mp4","ver":"3"})"));
  EXPECT_EQ(item.contentId(), "abc");
  EXPECT_EQ(item.name(), "Clip");
  EXPECT_EQ(item.fileSize(), 104857600u);
  EXPECT_EQ(item.filePath(), "/st/a.mp4");
  EXPECT_EQ(item.type(), 2u);
  EXPECT_EQ(item.data1(), "2");
  // Single precision: the float nearest 12.34, not 12.34 itself.
  EXPECT_EQ(item.duration(), static_cast<double>(12.34f));
  // Shows that the check above can tell the two precisions apart.
  EXPECT_NE(item.duration(), 12.34);
  EXPECT_TRUE(item.hasThumbnail());
  EXPECT_EQ(item.thumbnailPath(), "/st/a.jpg");
  EXPECT_EQ(item.rawfilename(), "a.mp4");
  EXPECT_EQ(item.data2(), "a.mp4");
  EXPECT_EQ(item.version(), "3");
  EXPECT_EQ(item.contentType(), 5);  // left as made

  // Missing keys read as absent; another type name gives the file kind.
  BWStationItem bare(5);
  // An unknown type name still fills data1 with "0", whereas a missing raw name leaves data2
  // absent.
  bare.decodeFromJson(parse(R"({"id":"x","type":"movie"})"));
  EXPECT_FALSE(bare.rawfilename());
  EXPECT_FALSE(bare.data2());
  EXPECT_EQ(bare.type(), 0u);
  EXPECT_EQ(bare.data1(), "0");
  EXPECT_FALSE(bare.hasThumbnail());
  EXPECT_EQ(bare.fileSize(), 0u);
}

TEST(StationItem, MembersOfTheWrongTypeReadAsAbsent) {
  // The first text gives each key a wrong type, including a negative size; the second has a size
  // far beyond 64 bits and a number where a boolean belongs; the third is no object at all.
  const char* hostile[] = {
      R"({"id":5,"name":["x"],"filesize":-3,"filepath":{},"type":1,"duration":"long",
          "has_thumbnail":"yes","thumbnailpath":false,"rawfilename":null,"ver":1.5})",
      R"({"filesize":1.5e300,"duration":null,"has_thumbnail":1})",
      R"([1,2,3])",
      R"({"id":{"nested":{"deeper":[]}}})",
  };
  for (const char* text : hostile) {
    // A fresh item for each text, so no value from an earlier one can hide a failure.
    BWStationItem item(5);
    ASSERT_NO_THROW(item.decodeFromJson(parse(text))) << text;
    EXPECT_FALSE(item.contentId()) << text;
    EXPECT_FALSE(item.name());
    EXPECT_EQ(item.fileSize(), 0u) << text;
    EXPECT_FALSE(item.filePath());
    EXPECT_EQ(item.type(), 0u);
    EXPECT_EQ(item.duration(), 0.0);
    EXPECT_FALSE(item.hasThumbnail());
    EXPECT_FALSE(item.thumbnailPath());
    EXPECT_FALSE(item.rawfilename());
    EXPECT_FALSE(item.version());
  }
  BWStationItem scalar(5);
  // JsonCpp refuses member lookup on a plain string, so the decoder must check the root's kind
  // first.
  EXPECT_NO_THROW(scalar.decodeFromJson(Json::Value("text")));
  EXPECT_NO_THROW(scalar.decodeFromJson(Json::Value()));
}

TEST(StationItem, WritesWhatItReadsAndLeavesAbsentTextsOut) {
  BWStationItem item(5);
  item.setContentId("abc");
  item.setFileSize(10);
  item.setType(1);
  // 2.5 is exact in single precision, so it survives the round trip unchanged, unlike 12.34.
  item.setDuration(2.5);
  item.setHasThumbnail(true);
  item.setRawfilename("a.mp4");
  Json::Value json(Json::objectValue);
  item.encodeToJson(json);
  EXPECT_FALSE(json.isMember("thumbnailpath"));
  EXPECT_FALSE(json.isMember("name"));
  EXPECT_EQ(json["type"].asString(), "eccmovievideo");
  EXPECT_EQ(json["filesize"].asUInt64(), 10u);
  // A number would not do: the reader takes has_thumbnail 1 as false.
  EXPECT_TRUE(json["has_thumbnail"].isBool());

  BWStationItem back(5);
  back.decodeFromJson(json);
  EXPECT_EQ(back.contentId(), "abc");
  EXPECT_EQ(back.type(), 1u);
  EXPECT_EQ(back.duration(), 2.5);
  EXPECT_EQ(back.rawfilename(), "a.mp4");
  EXPECT_TRUE(back.hasThumbnail());
}

}  // namespace
