#include "protocol/oxbeam1/identify_behavior.h"

namespace oxbeam1 {

using B = TLFIdentifyBehavior;

bool AlwaysRunIdentify(B b) {
  return b == B::CHAT_CLI || b == B::CHAT_GUI || b == B::CHAT_GUI_STRICT;
}

bool CanUseUntrackedFastPath(B b) { return b == B::CHAT_GUI || b == B::CHAT_GUI_STRICT; }

// The strict chat GUI keeps a broken track an error.
bool WarningInsteadOfErrorOnBrokenTracks(B b) { return b == B::CHAT_GUI; }

bool ShouldSuppressTrackerPopups(B b) {
  switch (b) {
    case B::CHAT_CLI:
    case B::CHAT_GUI:
    case B::CHAT_GUI_STRICT:
    case B::TARN_REKEY:
    case B::TARN_QR:
      return true;
    default:
      return false;
  }
}

bool SkipExternalChecks(B b) { return b == B::TARN_REKEY || b == B::TARN_QR; }

}  // namespace oxbeam1
