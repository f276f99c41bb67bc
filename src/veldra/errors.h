// The error values of the veldra library; callers compare with them.
#pragma once

#include "base/error.h"

namespace veldra {

// These return references to objects that live until the process ends, so a caller may keep one. A
// new error needs a line here and one in errors.cpp.
const base::Error& ErrNoDecryptionKey();
const base::Error& ErrNoSenderKey();
const base::Error& ErrTrailingGarbage();
const base::Error& ErrFailedToReadHeaderBytes();
const base::Error& ErrPacketOverflow();
const base::Error& ErrInsufficientRandomness();
const base::Error& ErrBadEphemeralKey();
const base::Error& ErrBadReceivers();
const base::Error& ErrBadSenderKeySecretbox();
const base::Error& ErrBadSymmetricKey();
const base::Error& ErrBadBoxKey();
const base::Error& ErrBadLookup();
const base::Error& ErrBadSignature();
const base::Error& ErrDecryptionFailed();
const base::Error& ErrWrongNumberOfKeys();
const base::Error& ErrUnexpectedEmptyBlock();
const base::Error& ErrPunctuated();
// By its message, the buffer filled up before punctuation came; ErrPunctuated reports punctuation
// that was found.
const base::Error& ErrOverflow();

}  // namespace veldra
