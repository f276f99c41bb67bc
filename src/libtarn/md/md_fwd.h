// The metadata records that the component interfaces pass along, declared
// where they are built. A fetched or put revision travels as a shared,
// never-changed ImmutableRootMetadata; a null pointer means no revision.
#pragma once

#include <memory>

namespace libtarn {

class ExtraMetadata;
class ImmutableRootMetadata;
class KeyMetadata;
class ReadOnlyRootMetadata;
class RootMetadata;
class RootMetadataSigned;
class TLFReaderKeyBundleID;
class TLFReaderKeyBundleV3;
class TLFWriterKeyBundleID;
class TLFWriterKeyBundleV3;
class TlfHandle;

using ImmutableRootMetadataPtr = std::shared_ptr<const ImmutableRootMetadata>;

}  // namespace libtarn
