// The camera as the screens see it. This system has none: until a camera is installed (tests
// install a fake one), there is no camera source. A camera says whether the user allowed it,
// which media types it records ("public.image", "public.movie"), and takes a picture.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Image.h"

namespace platform::camera {

// The user's permission for video capture.
enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class Camera {
 public:
  virtual ~Camera() = default;
  virtual AuthorizationStatus authorizationStatus() const = 0;
  virtual std::vector<std::string> mediaTypes() const = 0;
  // One picture; nullopt when the camera could not take one.
  virtual std::optional<platform::Image> capture() = 0;
};

// The camera of the device, or null when it has none.
std::shared_ptr<Camera> deviceCamera();
void setDeviceCamera(std::shared_ptr<Camera> camera);

}  // namespace platform::camera
