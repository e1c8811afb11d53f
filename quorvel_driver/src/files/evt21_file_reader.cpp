// EVT 2.1 files: 64-bit words after the header (decoding rules in
// formats/evt21_decoder.h).
#include "files/evt_reader_factory.h"
#include "files/reader_factories.h"
#include "formats/evt21_decoder.h"

namespace quorvel {

std::shared_ptr<FileReaderFactory> makeEvt21ReaderFactory(IndexPassPlan pass) {
    return std::make_shared<EvtReaderFactory<Evt21Decoder, Evt21State, EvtVersion::Evt21>>(pass);
}

}  // namespace quorvel
