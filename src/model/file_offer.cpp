#include "model/file_offer.h"

#include "model/text_rules.h"

namespace qv {

Status FileOffer::validate(const FileOffer& offer) {
  if (offer.size < 1 || offer.size > kMaxFileOfferBytes) {
    return fail("Files must be between 1 byte and 16 MB");
  }
  // A separator of any of the systems members use, or a name that means a folder, could point
  // a careless save dialog outside the folder the user picked.
  const bool plain_name = text_ok(offer.name, kMaxFileNameChars) &&
                          offer.name.find_first_of("/:\\") == std::string::npos &&
                          offer.name != "." && offer.name != "..";
  if (!plain_name) return fail("Choose a different file name");
  return ok();
}

void write_file_offer(RecordWriter& w, const FileOffer& offer) {
  w.write_string(offer.name);
  w.write_varint(offer.size);
  w.write_bytes32(offer.hash);
}

DecodeResult<FileOffer> read_file_offer(RecordReader& r) {
  FileOffer offer;
  QV_TRY(offer.name, r.read_string());
  QV_TRY(offer.size, r.read_varint_u64());
  QV_TRY(offer.hash, r.read_bytes32());
  return offer;
}

}  // namespace qv
