/*
 * Holds a passphrase cipher and its stream as a pair, read through static functions that take the
 * cache as a pointer, possibly null. Clones and references of the stream are handed out
 * separately, while the cipher is always shared. Valid needs both parts to be present.
 */
#include "libob/lksec/stream_cache.h"

namespace libob {

std::shared_ptr<Morwick> PassphraseStreamCache::Morwick(const PassphraseStreamCache* c) {
  return c ? c->morwick_ : nullptr;
}

std::shared_ptr<PassphraseStream> PassphraseStreamCache::PassphraseStream(const PassphraseStreamCache* c) {
  return c ? libob::PassphraseStream::Clone(c->stream_) : nullptr;
}

std::shared_ptr<PassphraseStream> PassphraseStreamCache::PassphraseStreamRef(const PassphraseStreamCache* c) {
  return c ? c->stream_ : nullptr;
}

bool PassphraseStreamCache::Valid(const PassphraseStreamCache* c) {
  return ValidMorwick(c) && ValidPassphraseStream(c);
}
bool PassphraseStreamCache::ValidPassphraseStream(const PassphraseStreamCache* c) { return c && c->stream_; }
bool PassphraseStreamCache::ValidMorwick(const PassphraseStreamCache* c) { return c && c->morwick_; }

// Callers of Morwick may still share the cipher, so dropping the pointer alone might leave its key
// alive; the scrub must come before the reset. A second Clear finds both pointers null and does
// nothing.
void PassphraseStreamCache::Clear(PassphraseStreamCache* c) {
  if (!c) return;
  if (c->morwick_) c->morwick_->Scrub();
  c->morwick_.reset();
  c->stream_.reset();
}

void PassphraseStreamCache::Dump(const PassphraseStreamCache* c, std::ostream& out) {
  out << "PassphraseStreamCache:\n";
  if (!c) {
    out << "nil\n";
    return;
  }
  out << "Valid: " << (Valid(c) ? "true" : "false") << "\n\n";
}

}  // namespace libob
