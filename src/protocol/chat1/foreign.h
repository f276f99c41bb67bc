// The types of the push and oxbeam1 packages that chat records hold, under the
// names the chat descriptions use.
#pragma once

#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/identifiers.h"
#include "protocol/oxbeam1/tlf_keys.h"
#include "protocol/pellum1/records.h"

namespace chat1 {

using UID = ::pellum1::UID;
using DeviceID = ::pellum1::DeviceID;
using DeviceType = ::oxbeam1::DeviceType;
using TLFIdentifyBehavior = ::oxbeam1::TLFIdentifyBehavior;
using TLFIdentifyFailure = ::oxbeam1::TLFIdentifyFailure;
using CanonicalTLFNameAndIDWithBreaks = ::oxbeam1::CanonicalTLFNameAndIDWithBreaks;
using Oxbeam1UID = ::oxbeam1::UID;
using Oxbeam1DeviceID = ::oxbeam1::DeviceID;

}  // namespace chat1
