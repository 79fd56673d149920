#include "app/cloud/BWDataCollection.h"

#include "app/cloud/BWAnalysiser.h"

void BWDataCollection::transferShareTypeWithContentTypeWithSize(int32_t shareType, int32_t contentType,
                                                                uint64_t size) {
  Json::Value record(Json::objectValue);
  record["event"] = "transfer";
  record["share_type"] = shareType;
  record["content_type"] = contentType;
  record["size"] = Json::UInt64(size);
  BWAnalysiser::appendRecord(std::move(record));
}
