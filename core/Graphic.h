// The base of every loadable picture kind, its class descriptor, and the two
// notifications a graphic sends while loading: progress and warnings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Types.h"

namespace vorlo {

class TCanvas;
class TGraphic;
class TStream;

// Describes a graphic class: its name, its parent (for "this class or one
// derived from it") and how to make an instance. A class without a factory is
// known to the registry but has no reader on this system yet.
struct TGraphicClass {
  std::string_view Name;
  const TGraphicClass* Parent = nullptr;
  std::unique_ptr<TGraphic> (*Create)() = nullptr;
  // For a class whose files tell their format by their first bytes (a
  // signature): does the stream, at its position, hold such a file? Answers
  // without raising for short or foreign data and leaves the position where it
  // found it. Null for classes whose files carry no signature.
  bool (*Probe)(TStream& stream) = nullptr;

  bool InheritsFrom(const TGraphicClass& other) const {
    for (const TGraphicClass* c = this; c; c = c->Parent)
      if (c == &other) return true;
    return false;
  }
};

enum TProgressStage { psStarting, psRunning, psEnding };

// Sender, stage, percent done, redraw now, rectangle, message.
using TProgressEvent = std::function<void(TGraphic& sender, TProgressStage stage, int percent, bool redrawNow,
                                          const TRect& r, const std::string& message)>;

// Receives warnings about irregular but readable data; reading goes on.
using TWarningHandler = std::function<void(const std::string& message)>;

// The warning handler of the calling thread, used by graphics that were given
// none of their own. Empty by default (warnings are then dropped).
TWarningHandler& ThreadWarningHandler();

// Installs a thread warning handler for the lifetime of the object.
class TWarningScope {
 public:
  explicit TWarningScope(TWarningHandler handler);
  ~TWarningScope();
  TWarningScope(const TWarningScope&) = delete;
  TWarningScope& operator=(const TWarningScope&) = delete;

 private:
  TWarningHandler FSaved;
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;

  virtual const TGraphicClass& ClassType() const = 0;
  static const TGraphicClass& StaticClass();

  // Reads the graphic from the stream's current position.
  virtual void LoadFromStream(TStream& stream) = 0;
  // Opens the file for reading (writes by others denied) and reads it.
  virtual void LoadFromFile(const std::string& path);

  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }

  // Draws the graphic into `rect` of the canvas.
  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

  // True when Draw writes every pixel of its rectangle (lets an import skip
  // clearing pixels that are overwritten anyway).
  virtual bool PaintsEveryPixel() const { return false; }

  // True when Draw lets the canvas show through where the graphic is
  // transparent and the graphic tells that no other way (an icon's AND mask):
  // an import draws such a graphic on two backgrounds to learn which pixels
  // show through.
  virtual bool MaskedDraw() const { return false; }

  // Does the stream, at its position, start with a header this graphic reads
  // (its reader's own header check, for formats with no signature or a weak
  // one)? Leaves the position where it found it and never raises. The picture
  // loader asks the extension's class this before it looks for another reader
  // by content. False by default: the class's Probe is its only check.
  virtual bool ReadsHeaderOf(TStream&) { return false; }

  // Graphics whose file records how to turn the picture (a JPEG's EXIF
  // orientation) load it upright unless this is set to false, and then as
  // stored; the others ignore it.
  virtual void SetAutoOrient(bool) {}

  TProgressEvent OnProgress;
  TWarningHandler OnWarning;

 protected:
  // Sends a progress notification when somebody listens.
  void Progress(TProgressStage stage, int percent, bool redrawNow, const TRect& r, const std::string& message) {
    if (OnProgress) OnProgress(*this, stage, percent, redrawNow, r, message);
  }
  // Passes a warning to this graphic's handler, else to the thread's.
  void Warning(const std::string& message);
};

// Declares the class descriptor members of a graphic class.
#define VORLO_GRAPHIC_CLASS()                         \
 public:                                              \
  static const ::vorlo::TGraphicClass& StaticClass(); \
  const ::vorlo::TGraphicClass& ClassType() const override { return StaticClass(); }

// Defines the descriptor of `Class` (derived from `Parent`), made with its
// default constructor.
#define VORLO_DEFINE_GRAPHIC_CLASS(Class, Parent)                                          \
  const ::vorlo::TGraphicClass& Class::StaticClass() {                                     \
    static const ::vorlo::TGraphicClass info{                                              \
        #Class, &Parent::StaticClass(),                                                    \
        []() -> std::unique_ptr<::vorlo::TGraphic> { return std::make_unique<Class>(); }}; \
    return info;                                                                           \
  }

// The same for a class whose files start with a signature: its static
// ProbeStream(TStream&) becomes the descriptor's Probe, so that the picture
// loader can recognise its files under any extension.
#define VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(Class, Parent)                                                        \
  const ::vorlo::TGraphicClass& Class::StaticClass() {                                                          \
    static const ::vorlo::TGraphicClass info{                                                                   \
        #Class, &Parent::StaticClass(),                                                                         \
        []() -> std::unique_ptr<::vorlo::TGraphic> { return std::make_unique<Class>(); }, &Class::ProbeStream}; \
    return info;                                                                                                \
  }

}  // namespace vorlo
