/*
 * Converts upload records to and from their fixed byte layout and builds the file name stored in
 * them. Decoding goes through RecordView, whose text accessors share one bounded reader and return
 * views into the caller's bytes.
 */
#include "uploadlog/upload_record.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/record_bytes.h"

namespace vexa {
namespace {

// The text behind a length byte: the characters it counts, the whole field when it counts more.
std::string_view CountedView(RecordBytes bytes, std::size_t length_at, std::size_t at,
                             std::size_t capacity) {
  // A length byte of 200 for the name yields 12, keeping the view inside its field.
  const std::size_t length = std::min<std::size_t>(bytes[length_at], capacity);
  return std::string_view(reinterpret_cast<const char*>(bytes.data() + at), length);
}

}  // namespace

void EncodeUploadRecord(const UploadRecord& record,
                        std::span<unsigned char, kUploadRecordSize> bytes) {
  RecordWriter writer(bytes);
  writer.PutText(kDateLengthAt, kDateCapacity, record.date);
  writer.PutNumber(kConferenceAt, kConferenceSize, static_cast<std::uint16_t>(record.conference));
  writer.PutText(kNameLengthAt, kNameCapacity, record.file_name);
}

UploadRecord DecodeUploadRecord(RecordBytes bytes) {
  const RecordView view(bytes);
  // Copying the views into strings lets the result outlive the bytes.
  return UploadRecord{std::string(view.date()), view.conference(), std::string(view.file_name())};
}

std::string_view RecordView::date() const {
  return CountedView(bytes_, kDateLengthAt, kDateAt, kDateCapacity);
}
std::int16_t RecordView::conference() const {
  // Low byte first: C8 00 gives 200, and the cast restores the sign, so FF FF gives -1.
  return static_cast<std::int16_t>(bytes_[kConferenceAt] | (bytes_[kConferenceAt + 1] << 8));
}
std::string_view RecordView::file_name() const {
  return CountedView(bytes_, kNameLengthAt, kNameAt, kNameCapacity);
}

std::string NormaliseFileName(std::string_view argument) {
  // Cutting before the search hides a later dot: "longfilename.zip" becomes "LONGFILENAME".
  std::string_view kept = argument.substr(0, 12);
  std::string result;
  std::size_t dot = kept.find('.');
  if (dot == std::string_view::npos) {
    result = std::string(kept);
    result.resize(12, ' ');
  } else {
    std::string name(kept.substr(0, dot).substr(0, 8));
    // Later dots stay in the extension: "read.me.txt" becomes "READ    .ME.".
    std::string extension(kept.substr(dot + 1).substr(0, 3));
    name.resize(8, ' ');
    extension.resize(3, ' ');
    result = name + "." + extension;
  }
  return UpperStr(result);
}

}  // namespace vexa
