// Several files replaced in one step, for a change that writes more than one
// file before it counts as done. Each file goes to its own temporary file
// beside its target, as a lone replacement would, but all of them are flushed
// to the disk together, renamed over their targets in the order they were
// added, and each folder that got new names is synced once at the end: the
// disk waits about once for the data and once per folder, not twice per file.
//
// A crash leaves every target old or new, never torn, but for a file added
// `Fresh`: one that no reader trusts until a later file of the batch names
// it, written in place (no temporary file, no rename). A file added `After`
// the others is renamed only once the renames before it last, so that a file
// naming the others (a journal's latest ordinal) never outlives them. When
// Commit returns, every rename it made lasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "ioutil/replace_file.h"

namespace ioutil {

class FileBatch {
 public:
  enum class Order {
    kAny,    // may become durable in any order with the files before it
    kAfter,  // lasts only after every file added before it
  };
  // How a failure names the file: as a record file (the failure's own text)
  // or as WriteFile does ("failed to write file %q").
  enum class Errors { kRecord, kFile };

  explicit FileBatch(const FileCalls& calls = Calls()) : calls_(&calls) {}

  // Adds the whole new content of `path`; its folder must exist. An existing
  // target keeps its permission bits; a new one gets `perm`.
  void Add(std::string path, base::Bytes data, uint32_t perm, Errors errors = Errors::kRecord,
           Order order = Order::kAny);

  // Add for a target the caller knows is missing (in a folder it made, or
  // where it just found none), or for a file that only this program writes
  // and always makes with `perm` (a journal's records and counts): replaced
  // whole as Add does, but its perm is `perm` less the umask without a look
  // at the target first.
  void AddNew(std::string path, base::Bytes data, uint32_t perm, Errors errors = Errors::kRecord,
              Order order = Order::kAny);

  // Adds a file that nothing trusts before a later file of the batch names
  // it (a record beyond a journal's latest ordinal, a block's data before its
  // record): it is written in place, whatever was there, so that a crash may
  // leave it torn; its perm is `perm` less the umask.
  void AddFresh(std::string path, base::Bytes data, uint32_t perm, Errors errors = Errors::kRecord);

  // Add and AddFresh for bytes that stay the caller's, which must keep them
  // unchanged until the next Commit returns: a block's data is written from
  // where it lies instead of from a copy.
  void AddBorrowed(std::string path, std::span<const uint8_t> data, uint32_t perm, Errors errors = Errors::kRecord);
  void AddFreshBorrowed(std::string path, std::span<const uint8_t> data, uint32_t perm,
                        Errors errors = Errors::kRecord);

  // How many files were added.
  size_t size() const { return files_.size(); }

  // Writes, flushes and renames every file added, and empties the batch for
  // more. On a failure the targets renamed so far stay replaced (see
  // installed) and the rest stay old.
  base::Error Commit();

  // How many targets, from the first added, the last Commit replaced.
  size_t installed() const { return installed_; }

 private:
  struct File {
    std::string path;
    base::Bytes owned;
    uint32_t perm;
    Errors errors;
    Order order;
    bool fresh = false;
    std::optional<std::span<const uint8_t>> borrowed;
    bool known_new = false;

    std::span<const uint8_t> data() const { return borrowed ? *borrowed : owned.span(); }
  };
  base::Error Named(const File& file, base::Error err) const;
  base::Error Commit(const std::vector<File>& files);
  base::Error Install(const std::vector<File>& files, std::vector<Replacement>& temps);

  const FileCalls* calls_;
  std::vector<File> files_;
  size_t installed_ = 0;
};

}  // namespace ioutil
