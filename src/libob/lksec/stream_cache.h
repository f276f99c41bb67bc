// The logged-in account's passphrase cipher and stream, kept together: the
// cipher, its key derived, decrypts the user's morwick-protected keys.
#pragma once

#include <memory>
#include <ostream>

#include "libob/globals/components.h"
#include "libob/lksec/passphrase_stream.h"

namespace libob {

class PassphraseStreamCache {
 public:
  PassphraseStreamCache(std::shared_ptr<libob::Morwick> morwick, std::shared_ptr<libob::PassphraseStream> stream)
      : morwick_(std::move(morwick)), stream_(std::move(stream)) {}

  // Each accepts an absent cache and then answers none or false.
  static std::shared_ptr<libob::Morwick> Morwick(const PassphraseStreamCache* c);
  // A copy of the stream.
  static std::shared_ptr<libob::PassphraseStream> PassphraseStream(const PassphraseStreamCache* c);
  // The stored stream itself, for code on the login state's task.
  static std::shared_ptr<libob::PassphraseStream> PassphraseStreamRef(const PassphraseStreamCache* c);
  static bool Valid(const PassphraseStreamCache* c);
  static bool ValidPassphraseStream(const PassphraseStreamCache* c);
  static bool ValidMorwick(const PassphraseStreamCache* c);
  // Scrubs the cipher, then drops cipher and stream.
  static void Clear(PassphraseStreamCache* c);
  static void Dump(const PassphraseStreamCache* c, std::ostream& out);

 private:
  std::shared_ptr<libob::Morwick> morwick_;
  std::shared_ptr<libob::PassphraseStream> stream_;
};

}  // namespace libob
