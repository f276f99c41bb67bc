/*
 * Keeps the note of an unfinished resolution as one file in the journal's directory, which
 * reading, writing and removing all find through `pendingResolutionPath`. Reading and removing
 * take a missing file as an ordinary answer and pass other errors on.
 */
#include "libtarn/journal/tlf/pending_resolution.h"

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "tarncodec/helpers.h"

namespace libtarn {

std::string pendingResolutionPath(const std::string& dir) { return dir + "/resolution_in_progress"; }

base::Result<std::optional<pendingResolution>> readPendingResolution(const tarncodec::Codec& codec,
                                                                      const std::string& dir) {
  pendingResolution resolution;
  if (base::Error err = tarncodec::DeserializeFromFile(codec, pendingResolutionPath(dir), &resolution)) {
    // A note that is there but does not decode is returned as an error, so the caller cannot
    // mistake it for having no resolution to finish.
    if (ioutil::IsNotExist(err)) return std::optional<pendingResolution>();
    return err;
  }
  return std::optional<pendingResolution>(std::move(resolution));
}

base::Error writePendingResolution(const tarncodec::Codec& codec, const std::string& dir,
                                   const pendingResolution& resolution) {
  return tarncodec::SerializeToFile(codec, resolution, pendingResolutionPath(dir));
}

base::Error removePendingResolution(const std::string& dir) {
  base::Error err = ioutil::Remove(pendingResolutionPath(dir));
  if (err && ioutil::IsNotExist(err)) return {};
  return err;
}

}  // namespace libtarn
