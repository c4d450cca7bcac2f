/*
 * Connects libjpeg's callback tables to the program's own error handling and to two data sources,
 * a memory block and a TStream. The Init and Install functions fill the tables; libjpeg then calls
 * back with only its own object, and each callback casts the err or src pointer to the enclosing
 * struct, which works because Pub is the first member. Both sources answer the end of data with a
 * made-up end-of-image marker, so decoding can finish with what it has. Stream exceptions are
 * parked in Failure until the caller raises them outside libjpeg.
 */
#include "codecs/JPEGGlue.h"

#include "core/Stream.h"

extern "C" {
#include <jerror.h>
}

namespace vorlo {

namespace {

void ErrorExit(j_common_ptr cinfo) {
  TJpegErrorManager* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  // The text must be formatted before the jump, because the caller that lands at the jump point
  // can destroy the libjpeg object the message is built from.
  manager->Pub.format_message(cinfo, manager->ErrorText);
  longjmp(manager->Jump, 1);
}

void DiscardMessage(j_common_ptr) {}

// Warnings (level -1): the first one's text is kept, except that a bogus
// progression is an error. Trace messages (levels 0 and up) are dropped.
void KeepFirstWarning(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  TJpegErrorManager* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  // error_exit does not return here, so a bogus progression is neither counted nor kept as the
  // first warning.
  if (manager->Pub.msg_code == JWRN_BOGUS_PROGRESSION) manager->Pub.error_exit(cinfo);
  if (manager->Pub.num_warnings++ == 0) manager->Pub.format_message(cinfo, manager->FirstWarning);
}

// Our own message, after libjpeg's.
enum { kJerrTooManyScans = 1000 };
const char* const kAddonMessages[] = {"Too many scans in progressive JPEG file (more than %d)", nullptr};

// libjpeg calls this through the progress hook while it works, so the limit acts in the middle of
// a decompression: scan 100 passes, and scan 101 ends in ErrorExit.
void LimitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) ERREXIT1(cinfo, kJerrTooManyScans, kMaxJpegScans);
}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr cinfo) {
  TJpegSourceManager* src = reinterpret_cast<TJpegSourceManager*>(cinfo->src);
  src->Pub.next_input_byte = src->Data;
  src->Pub.bytes_in_buffer = src->Size;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TJpegSourceManager* src = reinterpret_cast<TJpegSourceManager*>(cinfo->src);
  WARNMS(cinfo, JWRN_JPEG_EOF);
  ++src->PrematureEnds;
  src->Pub.next_input_byte = kEndOfImage;
  src->Pub.bytes_in_buffer = 2;
  // TRUE tells libjpeg that bytes are available; FALSE would mean suspension, and the decoder
  // would stop to wait for more input.
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  // A skip of exactly the remaining bytes takes the normal path and leaves an empty buffer, so the
  // marker is supplied at the next fill.
  if (size_t(count) > src->bytes_in_buffer) {
    FillInputBuffer(cinfo);
    return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// ---- Stream source ----

TJpegStreamSource& StreamSource(j_decompress_ptr cinfo) { return *reinterpret_cast<TJpegStreamSource*>(cinfo->src); }

void EndOfData(j_decompress_ptr cinfo, TJpegStreamSource& src) {
  WARNMS(cinfo, JWRN_JPEG_EOF);
  ++src.PrematureEnds;
  src.Pub.next_input_byte = kEndOfImage;
  src.Pub.bytes_in_buffer = 2;
}

void InitStream(j_decompress_ptr cinfo) {
  TJpegStreamSource& src = StreamSource(cinfo);
  src.Pub.next_input_byte = src.Buffer;
  src.Pub.bytes_in_buffer = 0;
  // A failure that is already kept stays the first one, and the stream is not touched again.
  if (src.Failure) return;
  try {
    src.Stream->SetPosition(src.Start);
  } catch (...) {
    src.Failure = std::current_exception();
  }
}

boolean FillFromStream(j_decompress_ptr cinfo) {
  TJpegStreamSource& src = StreamSource(cinfo);
  int64_t n = 0;
  if (!src.Failure) {
    // Nothing may be thrown back into libjpeg.
    try {
      n = src.Stream->Read(src.Buffer, int64_t(src.BufferSize));
    } catch (...) {
      src.Failure = std::current_exception();
    }
  }
  // Zero covers both a real end and a kept failure, since n stays 0 when the read throws.
  if (n <= 0) {
    EndOfData(cinfo, src);
    return TRUE;
  }
  src.Pub.next_input_byte = src.Buffer;
  src.Pub.bytes_in_buffer = size_t(n);
  return TRUE;
}

void SkipInStream(j_decompress_ptr cinfo, long count) {
  TJpegStreamSource& src = StreamSource(cinfo);
  if (count <= 0) return;
  if (size_t(count) <= src.Pub.bytes_in_buffer) {
    src.Pub.next_input_byte += count;
    src.Pub.bytes_in_buffer -= size_t(count);
    return;
  }
  // Past the buffer: the skipped bytes are not read at all; a skip past the
  // end of the stream meets its end at the next fill.
  const int64_t beyond = int64_t(count) - int64_t(src.Pub.bytes_in_buffer);
  // The stream already stands at the end of what was buffered, so only the excess is sought:
  // skipping 5000 bytes with 1000 buffered seeks 4000 further. The empty buffer makes libjpeg ask
  // for a fill next.
  src.Pub.next_input_byte = src.Buffer;
  src.Pub.bytes_in_buffer = 0;
  if (src.Failure) return;
  try {
    src.Stream->Seek(beyond, soCurrent);
  } catch (...) {
    src.Failure = std::current_exception();
  }
}

}  // namespace

void InstallJpegErrorManager(jpeg_common_struct& object, TJpegErrorManager& manager) {
  // jpeg_std_error fills the whole table with defaults and clears the counters, so it has to run
  // before the overrides below.
  object.err = jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = ErrorExit;
  manager.Pub.output_message = DiscardMessage;
  manager.Pub.emit_message = KeepFirstWarning;
  manager.ErrorText[0] = 0;
  manager.FirstWarning[0] = 0;
  manager.Pub.addon_message_table = kAddonMessages;
  // libjpeg indexes the add-on table by code minus first code, so 1000 picks entry 0; first and
  // last are equal because there is one message.
  manager.Pub.first_addon_message = kJerrTooManyScans;
  manager.Pub.last_addon_message = kJerrTooManyScans;
  manager.Progress = jpeg_progress_mgr{};
  manager.Progress.progress_monitor = LimitScans;
}

void LimitJpegScans(jpeg_decompress_struct& info, TJpegErrorManager& manager) { info.progress = &manager.Progress; }

std::string JpegErrorMessage(const TJpegErrorManager& manager, int code) {
  std::string message = "JPEG error #" + std::to_string(code);
  if (manager.ErrorText[0]) message += std::string(": ") + manager.ErrorText;
  return message;
}

void InitJpegSourceManager(TJpegSourceManager& manager, const void* data, size_t size) {
  manager.Pub.init_source = InitSource;
  manager.Pub.fill_input_buffer = FillInputBuffer;
  manager.Pub.skip_input_data = SkipInputData;
  manager.Pub.resync_to_restart = jpeg_resync_to_restart;
  manager.Pub.term_source = TermSource;
  manager.Pub.next_input_byte = static_cast<const JOCTET*>(data);
  manager.Pub.bytes_in_buffer = size;
  manager.Data = static_cast<const JOCTET*>(data);
  manager.Size = size;
  manager.PrematureEnds = 0;
}

void InitJpegStreamSource(TJpegStreamSource& source, TStream& stream, int64_t start, JOCTET* buffer,
                          size_t bufferSize) {
  source.Pub.init_source = InitStream;
  source.Pub.fill_input_buffer = FillFromStream;
  source.Pub.skip_input_data = SkipInStream;
  source.Pub.resync_to_restart = jpeg_resync_to_restart;
  source.Pub.term_source = TermSource;
  source.Pub.next_input_byte = buffer;
  source.Pub.bytes_in_buffer = 0;
  source.Stream = &stream;
  source.Start = start;
  source.Buffer = buffer;
  source.BufferSize = bufferSize;
  source.PrematureEnds = 0;
  source.Failure = nullptr;
}

void RaiseJpegStreamFailure(const TJpegStreamSource& source) {
  if (source.Failure) std::rethrow_exception(source.Failure);
}

}  // namespace vorlo
