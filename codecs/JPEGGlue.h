// What the JPEG file reader and the JPEG strip decoder share over libjpeg: an
// error manager that jumps back instead of returning, and two source managers,
// one over a buffer in memory and one over a stream, that supply an
// end-of-image marker when the data ends early.
//
// libjpeg reports a fatal error through error_exit, which must not return: it
// jumps back (longjmp) to the function that set the jump point. The functions
// between the jump point and libjpeg must hold only plain C data, so that the
// jump skips no destructor, and no C++ exception ever passes through libjpeg.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

extern "C" {
#include <jpeglib.h>
}

namespace vorlo {

class TStream;

struct TJpegErrorManager {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  // libjpeg's own text of the fatal error, and of the first warning (libjpeg
  // warns about damaged data, often many times over, and goes on); empty
  // while there was none. Pub.num_warnings counts the warnings.
  char ErrorText[JMSG_LENGTH_MAX];
  char FirstWarning[JMSG_LENGTH_MAX];
  // Ends a decompression whose file holds more than kMaxJpegScans scans.
  jpeg_progress_mgr Progress;
};

// Scans a progressive file may hold: real files have about ten, while each
// scan costs a pass over every coefficient, so a file of thousands of tiny
// scans would take seconds. More fail with "Too many scans ...".
inline constexpr int kMaxJpegScans = 100;

// Makes `manager` the object's error manager: fatal errors keep their text
// and jump to manager.Jump; the first warning's text is kept, the others are
// counted; trace messages are discarded. A progression that contradicts
// itself (libjpeg's "Inconsistent progression sequence" warning) is fatal,
// and so are more than kMaxJpegScans scans (see LimitJpegScans): such files
// are made to cost time.
void InstallJpegErrorManager(jpeg_common_struct& object, TJpegErrorManager& manager);
// Makes the manager count a decompression's scans (after jpeg_create_decompress,
// which clears the object).
void LimitJpegScans(jpeg_decompress_struct& info, TJpegErrorManager& manager);

// libjpeg's message code of the last fatal error (-1 when it gave none).
inline int JpegErrorCode(const TJpegErrorManager& manager) { return manager.Pub.msg_code ? manager.Pub.msg_code : -1; }

// "JPEG error #<code>", followed by libjpeg's own text of the error when it
// gave one ("JPEG error #53: Not a JPEG file: starts with 0x89 0x50").
std::string JpegErrorMessage(const TJpegErrorManager& manager, int code);

// The text of the first warning since the manager was installed, or "".
inline std::string JpegFirstWarning(const TJpegErrorManager& manager) {
  return manager.Pub.num_warnings > 0 ? std::string(manager.FirstWarning) : std::string();
}

// Serves Data[0..Size) in one piece; each time libjpeg asks for more (or to
// skip past the end) it gets an end-of-image marker, PrematureEnds counts up
// and libjpeg is warned ("Premature end of JPEG file").
struct TJpegSourceManager {
  jpeg_source_mgr Pub;
  const JOCTET* Data;
  size_t Size;
  int PrematureEnds;
};

// Sets the source manager's routines and its buffer (read from the start at
// the next header read).
void InitJpegSourceManager(TJpegSourceManager& manager, const void* data, size_t size);

// Serves a stream from the offset Start on, one buffer's worth at a time, so
// that memory does not grow with the file. When the stream ends (also when the
// file became shorter meanwhile) libjpeg gets an end-of-image marker,
// PrematureEnds counts up and libjpeg is warned ("Premature end of JPEG file"). The stream's own failures cannot pass
// through libjpeg: the first one is kept in Failure, libjpeg sees the data end, and the caller raises it once libjpeg
// has returned (RaiseJpegStreamFailure).
struct TJpegStreamSource {
  jpeg_source_mgr Pub;
  TStream* Stream;  // borrowed
  int64_t Start;
  JOCTET* Buffer;  // borrowed, BufferSize bytes
  size_t BufferSize;
  int PrematureEnds;
  std::exception_ptr Failure;
};

// Sets the source's routines, stream and buffer; each header read starts again
// at `start`.
void InitJpegStreamSource(TJpegStreamSource& source, TStream& stream, int64_t start, JOCTET* buffer, size_t bufferSize);
// Raises the stream failure the source kept, if any.
void RaiseJpegStreamFailure(const TJpegStreamSource& source);

}  // namespace vorlo
