/*
 * Gives graphics their shared base behaviour: a root descriptor without parent or factory, file
 * loading that goes through LoadFromStream, and warnings that go to one handler at most.
 */
#include "core/Graphic.h"

#include "core/Stream.h"

namespace vorlo {

const TGraphicClass& TGraphic::StaticClass() {
  static const TGraphicClass info{"TGraphic", nullptr, nullptr};
  return info;
}

TWarningHandler& ThreadWarningHandler() {
  thread_local TWarningHandler handler;
  return handler;
}

TWarningScope::TWarningScope(TWarningHandler handler) : FSaved(std::move(ThreadWarningHandler())) {
  ThreadWarningHandler() = std::move(handler);
}

// Restores the handler the constructor saved, so nested scopes must end in reverse order.
TWarningScope::~TWarningScope() { ThreadWarningHandler() = std::move(FSaved); }

void TGraphic::LoadFromFile(const std::string& path) {
  TFileStream stream(path);
  LoadFromStream(stream);
}

void TGraphic::Warning(const std::string& message) {
  if (OnWarning)
    OnWarning(message);
  else if (ThreadWarningHandler())
    ThreadWarningHandler()(message);
}

}  // namespace vorlo
