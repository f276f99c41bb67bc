/*
 * Pins the exact armour headers, type texts, Armor62 parameters and error texts, so a change to
 * one of these strings or numbers fails here.
 */
#include <gtest/gtest.h>

#include "veldra/armor.h"
#include "veldra/errors.h"
#include "veldra/message_type.h"

namespace veldra {
namespace {

TEST(VeldraTest, ArmorHeaders) {
  EXPECT_EQ(MakeArmorHeader(MessageType::kEncryption, "OXBEAM"), "BEGIN OXBEAM VELDRA ENCRYPTED MESSAGE");
  EXPECT_EQ(MakeArmorHeader(MessageType::kAttachedSignature, "OXBEAM"), "BEGIN OXBEAM VELDRA SIGNED MESSAGE");
  EXPECT_EQ(MakeArmorHeader(MessageType::kDetachedSignature, ""), "BEGIN VELDRA DETACHED SIGNATURE");
  EXPECT_EQ(MakeArmorHeader(MessageType::kSigncryption, "OXBEAM"), "");
  // The enum has a fixed underlying type of int, so casting 9 is defined and reaches the fallback
  // for values without an enumerator.
  EXPECT_EQ(MakeArmorHeader(static_cast<MessageType>(9), "OXBEAM"), "");
}

TEST(VeldraTest, MessageTypeTexts) {
  EXPECT_EQ(String(MessageType::kEncryption), "an encrypted message");
  EXPECT_EQ(String(MessageType::kAttachedSignature), "an attached signature");
  EXPECT_EQ(String(MessageType::kDetachedSignature), "a detached signature");
  EXPECT_EQ(String(MessageType::kSigncryption), "a signed and encrypted message");
  EXPECT_EQ(String(static_cast<MessageType>(-1)), "an unknown message type");
}

TEST(VeldraTest, ArmorParamsAndErrors) {
  EXPECT_EQ(Armor62Params().BytesPerWord, 15);
  EXPECT_EQ(Armor62Params().WordsPerLine, 200);
  EXPECT_EQ(Armor62Params().Punctuation, '.');
  // This compares addresses: the parameters must point at the one shared encoding object, not at
  // an equal copy.
  EXPECT_EQ(Armor62Params().Encoding, &basex::Base62StdEncoding());
  EXPECT_EQ(ErrBadEphemeralKey().Message(), "bad ephermal key in header");
  EXPECT_EQ(ErrOverflow().Message(), "buffer was overflowed before we found punctuation");
  // Two separate calls must compare equal, which lets callers test for this error with ==.
  EXPECT_EQ(ErrNoDecryptionKey(), ErrNoDecryptionKey());
}

}  // namespace
}  // namespace veldra
