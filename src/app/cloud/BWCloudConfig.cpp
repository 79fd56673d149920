/*
 * Makes the shared configuration on first use and never destroys it.
 */
#include "app/cloud/BWCloudConfig.h"

BWCloudConfig& BWCloudConfig::defaultInstance() {
  static BWCloudConfig* instance = new BWCloudConfig();
  return *instance;
}
