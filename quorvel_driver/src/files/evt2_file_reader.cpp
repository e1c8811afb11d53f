// EVT 2.0 files: 32-bit words after the header (decoding rules in
// formats/evt2_decoder.h).
#include "files/evt_reader_factory.h"
#include "files/reader_factories.h"
#include "formats/evt2_decoder.h"

namespace quorvel {

std::shared_ptr<FileReaderFactory> makeEvt2ReaderFactory(IndexPassPlan pass) {
    return std::make_shared<EvtReaderFactory<Evt2Decoder, Evt2State, EvtVersion::Evt20>>(pass);
}

}  // namespace quorvel
