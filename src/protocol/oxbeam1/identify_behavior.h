// What a folder's identify behaviour allows while its members are identified.
#pragma once

#include "protocol/oxbeam1/enums.h"

namespace oxbeam1 {

bool AlwaysRunIdentify(TLFIdentifyBehavior b);
bool CanUseUntrackedFastPath(TLFIdentifyBehavior b);
bool WarningInsteadOfErrorOnBrokenTracks(TLFIdentifyBehavior b);
bool ShouldSuppressTrackerPopups(TLFIdentifyBehavior b);
bool SkipExternalChecks(TLFIdentifyBehavior b);

}  // namespace oxbeam1
