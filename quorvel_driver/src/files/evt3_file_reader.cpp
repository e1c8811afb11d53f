// EVT 3.0 files: 16-bit words after the header (decoding rules in
// formats/evt3_decoder.h).
#include "files/evt_reader_factory.h"
#include "files/reader_factories.h"
#include "formats/evt3_decoder.h"

namespace quorvel {

std::shared_ptr<FileReaderFactory> makeEvt3ReaderFactory(IndexPassPlan pass) {
    return std::make_shared<EvtReaderFactory<Evt3Decoder, Evt3State, EvtVersion::Evt30>>(pass);
}

}  // namespace quorvel
