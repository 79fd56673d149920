// `library contacts`: the address book's contacts by index section, as the contact
// picker groups them.
#include "app/foundation/text/BWString.h"
#include "app/library/BWContactLoader.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"

namespace brindlow::cli {

// Loads all contacts first and groups them afterwards, so a failed load prints no partial list.
int runLibraryContacts(CliRuntime& runtime, const CommandLine&) {
  std::optional<BWError> error;
  std::optional<std::vector<BWContactItemPtr>> items = BWContactLoader::allContactItems(&error);
  // No value means the load failed. An empty vector is a success: the loop below then prints
  // nothing and the command returns 0.
  if (!items) {
    Json::Value fields(Json::objectValue);
    // The loader may fail without filling in the error; the code is then 0.
    fields["code"] = error ? error->errorCode() : 0;
    runtime.out().error("the contacts folder " + BWContactLoader::contactsFolder().string() +
                            " cannot be read and written (access denied)",
                        fields);
    return kExitFailed;
  }
  for (const BWGroupPtr& group : BWContactLoader::groupsOfItems(std::move(*items))) {
    // A group without a title is shown under "#", as is a contact without a name.
    const std::string section = group->title().value_or("#");
    for (const BWGroup::Child& child : group->children()) {
      auto item = std::static_pointer_cast<BWContactItem>(child);
      Json::Value fields(Json::objectValue);
      fields["group"] = section;
      // The field holds the content id converted by integerValue, while the text below prints the
      // content id as it is stored.
      fields["id"] = BWContactItem::integerValue(item->contentId());
      fields["name"] = item->name().value_or("#");
      // A missing number is an empty string in the fields but "-" in the text, where a blank would
      // be hard to see.
      fields["number"] = item->telephoneNumber().value_or("");
      fields["size"] = Json::UInt64(item->fileSize());
      runtime.out().event("contact", fields,
                          section + "  " + item->contentId().value_or("") + "  " +
                              item->name().value_or("#") + "  " +
                              item->telephoneNumber().value_or("-") + "  " +
                              BWString::stringOfFileSize(item->fileSize()));
    }
  }
  return 0;
}

}  // namespace brindlow::cli
