#include "codecs/JPEGGlue.h"

namespace vorlo {

namespace {

void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<TJpegErrorManager*>(cinfo->err)->Jump, 1); }
void DiscardMessage(j_common_ptr) {}
void DiscardEmit(j_common_ptr, int) {}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr cinfo) {
  TJpegSourceManager* src = reinterpret_cast<TJpegSourceManager*>(cinfo->src);
  src->Pub.next_input_byte = src->Data;
  src->Pub.bytes_in_buffer = src->Size;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TJpegSourceManager* src = reinterpret_cast<TJpegSourceManager*>(cinfo->src);
  ++src->PrematureEnds;
  src->Pub.next_input_byte = kEndOfImage;
  src->Pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  if (size_t(count) > src->bytes_in_buffer) {
    FillInputBuffer(cinfo);
    return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void InstallJpegErrorManager(jpeg_common_struct& object, TJpegErrorManager& manager) {
  object.err = jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = ErrorExit;
  manager.Pub.output_message = DiscardMessage;
  manager.Pub.emit_message = DiscardEmit;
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

}  // namespace vorlo
