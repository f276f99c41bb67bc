/*
 * Implements the blockChangesReader interface on top of read-only fileData views. Each call builds
 * its own view from the caller's getter and the splitter the config gives at that moment, and
 * drops it on return, so calls share only the config and the logger.
 */
#include "libtarn/folderblocks/block_changes_reader.h"

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/config/config.h"

namespace libtarn {
namespace {

class fileChangesReader : public blockChangesReader {
 public:
  fileChangesReader(Config& config, std::shared_ptr<logger::Logger> log) : config_(config), log_(std::move(log)) {}

  base::Result<base::Bytes> getBytes(const base::Context& ctx, const path& p, const KeyMetadata& kmd,
                                     const fileBlockGetter& getter) override {
    // The view is given a plain reference to the splitter; this local pointer keeps the splitter
    // alive until the read is done.
    std::shared_ptr<BlockSplitter> bsplit = config_.BlockSplitter();
    fileData fd = fileData::readOnly(p, kmd, *bsplit, getter, log_);
    TARN_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, fd.getBytes(ctx, 0, -1));
    // The bytes are moved, which spares a second copy of the whole file.
    return base::Bytes(std::move(bytes));
  }

  base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfos(const base::Context& ctx, const path& p,
                                                                 const KeyMetadata& kmd,
                                                                 const fileBlockGetter& getter) override {
    // Declared before the view, so it is destroyed after it.
    std::shared_ptr<BlockSplitter> bsplit = config_.BlockSplitter();
    fileData fd = fileData::readOnly(p, kmd, *bsplit, getter, log_);
    return fd.getIndirectFileBlockInfos(ctx);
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
