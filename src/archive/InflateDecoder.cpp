#include "archive/InflateDecoder.h"

namespace tovrik {

// Placeholder until the decoder lands: deflated items fail as unsupported.
uint32_t Inflate(TStream&, TStream&, TDeflateHelper&) { throw EZipInvalidMethod(); }

}  // namespace tovrik
