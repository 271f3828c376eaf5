#include "archive/UnzipDecoders.h"

namespace tovrik {

TUnzipHelper::TUnzipHelper(TStream& archive, TZipDecryptor* decryptor, TStream& destination)
    : archive_(archive), decryptor_(decryptor), destination_(destination) {}

TUnzipHelper::~TUnzipHelper() = default;

// Placeholder until the legacy decoders land: such items fail as unsupported.
uint32_t TUnzipHelper::DecodeLegacyItem() { throw EZipInvalidMethod(); }

}  // namespace tovrik
