#include "libtarn/folderblocks/block_changes_reader.h"

#include "libtarn/blocks/bsplitter.h"
#include "libtarn/config/config.h"
#include "libtarn/folderblocks/block_changes_file.h"

namespace libtarn {
namespace {

class fileChangesReader : public blockChangesReader {
 public:
  fileChangesReader(Config& config, std::shared_ptr<logger::Logger> log) : config_(config), log_(std::move(log)) {}

  base::Result<base::Bytes> getBytes(const base::Context& ctx, const path& p, const KeyMetadata& kmd,
                                     const fileBlockGetter& getter) override {
    std::shared_ptr<BlockSplitter> bsplit = config_.BlockSplitter();
    TARN_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes,
                          readChangesFileBytes(ctx, changesFile{p, kmd, *bsplit, getter, log_}));
    return base::Bytes(std::move(bytes));
  }

  base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfos(const base::Context& ctx, const path& p,
                                                                 const KeyMetadata& kmd,
                                                                 const fileBlockGetter& getter) override {
    std::shared_ptr<BlockSplitter> bsplit = config_.BlockSplitter();
    return changesFileIndirectInfos(ctx, changesFile{p, kmd, *bsplit, getter, log_});
  }

 private:
  Config& config_;
  const std::shared_ptr<logger::Logger> log_;
};

}  // namespace

std::shared_ptr<blockChangesReader> newBlockChangesReader(Config& config, std::shared_ptr<logger::Logger> log) {
  return std::make_shared<fileChangesReader>(config, std::move(log));
}

}  // namespace libtarn
