/*
 * Keeps one process-wide shared pointer to the installed camera behind a mutex, so that threads
 * can set and fetch it concurrently.
 */
#include "platform/camera/Camera.h"

#include <mutex>

namespace platform::camera {

namespace {
std::mutex gMutex;
std::shared_ptr<Camera> gCamera;
}  // namespace

std::shared_ptr<Camera> deviceCamera() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCamera;
}

void setDeviceCamera(std::shared_ptr<Camera> camera) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCamera = std::move(camera);
}

}  // namespace platform::camera
