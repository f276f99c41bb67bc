/*
 * Defines the library's error values through one macro, each as a function that builds its error
 * on the first call and returns that same object afterwards. Building on first use means that no
 * caller depends on the order in which static objects are set up. The objects are never deleted,
 * so the references stay valid even while the process shuts down.
 */
#include "veldra/errors.h"

namespace veldra {

#define VELDRA_ERROR(Name, text)                               \
  const base::Error& Name() {                                  \
    static const auto* err = new base::Error(base::NewError(text)); \
    return *err;                                               \
  }

// Each name here needs its declaration in errors.h, and the text is what Message() gives.
VELDRA_ERROR(ErrNoDecryptionKey, "no decryption key found for message")
VELDRA_ERROR(ErrNoSenderKey, "no sender key found for message")
VELDRA_ERROR(ErrTrailingGarbage, "trailing garbage found at end of message")
VELDRA_ERROR(ErrFailedToReadHeaderBytes, "failed to read header bytes")
VELDRA_ERROR(ErrPacketOverflow, "no more than 2^32 packets in a message are supported")
VELDRA_ERROR(ErrInsufficientRandomness, "could not collect enough randomness")
VELDRA_ERROR(ErrBadEphemeralKey, "bad ephermal key in header")
VELDRA_ERROR(ErrBadReceivers, "bad receivers argument")
VELDRA_ERROR(ErrBadSenderKeySecretbox, "sender secretbox failed to open")
VELDRA_ERROR(ErrBadSymmetricKey, "bad symmetric key; must be 32 bytes")
VELDRA_ERROR(ErrBadBoxKey, "bad box key; must be 32 bytes")
VELDRA_ERROR(ErrBadLookup, "bad key lookup")
VELDRA_ERROR(ErrBadSignature, "invalid signature")
VELDRA_ERROR(ErrDecryptionFailed, "decryption failed")
VELDRA_ERROR(ErrWrongNumberOfKeys, "wrong number of resolved keys")
VELDRA_ERROR(ErrUnexpectedEmptyBlock, "unexpected empty block")
VELDRA_ERROR(ErrPunctuated, "found punctuation in stream")
VELDRA_ERROR(ErrOverflow, "buffer was overflowed before we found punctuation")

#undef VELDRA_ERROR

}  // namespace veldra
