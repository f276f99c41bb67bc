// What a power loss may leave of a folder whose files last only when synced:
// everything as it was at the last barrier, and each file written since
// then kept, dropped (a new file gone, a rewritten one back as it was),
// emptied, cut to half or with its last 16 bytes garbled, each on its own.
// A test takes the folder's state at the barrier and at the moment of the
// loss once, and then lays down as many outcomes as it likes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ioutil::testing {

class PowerLoss {
 public:
  enum class Fate { kKept, kDropped, kEmptied, kHalved, kGarbled };
  static constexpr Fate kFates[] = {Fate::kKept, Fate::kDropped, Fate::kEmptied, Fate::kHalved, Fate::kGarbled};

  // Every file below `root`, by its path relative to it.
  using State = std::map<std::string, std::string>;

  explicit PowerLoss(std::string root) : root_(std::move(root)) {}

  static const char* Name(Fate f) {
    switch (f) {
      case Fate::kKept: return "kept";
      case Fate::kDropped: return "dropped";
      case Fate::kEmptied: return "emptied";
      case Fate::kHalved: return "cut to half";
      case Fate::kGarbled: return "garbled";
    }
    return "?";
  }

  // The folder as it is now.
  State Take() const {
    State state;
    if (!std::filesystem::exists(root_)) return state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      state[std::filesystem::relative(entry.path(), root_).string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return state;
  }
  void Barrier() { barrier_ = Take(); }
  // The state a power loss strikes.
  void Strike() { loss_ = Take(); }

  // The files written since the barrier, in order of their paths. A file
  // removed since then stays removed: removals happen only to what was
  // flushed, and come back only as leftovers the journal already handles.
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const auto& [path, content] : loss_) {
      auto was = barrier_.find(path);
      if (was == barrier_.end() || was->second != content) out.push_back(path);
    }
    return out;
  }

  // Lays the struck state down with `fates` (by path; the rest kept).
  void LayDown(const std::map<std::string, Fate>& fates) const {
    std::filesystem::remove_all(root_);
    for (const auto& [path, content] : loss_) {
      auto fate = fates.find(path);
      const Fate f = fate == fates.end() ? Fate::kKept : fate->second;
      std::string data = content;
      switch (f) {
        case Fate::kKept: break;
        case Fate::kDropped: {
          auto was = barrier_.find(path);
          if (was == barrier_.end()) continue;
          data = was->second;
          break;
        }
        case Fate::kEmptied: data.clear(); break;
        case Fate::kHalved: data.resize(data.size() / 2); break;
        case Fate::kGarbled:
          for (size_t i = data.size() > 16 ? data.size() - 16 : 0; i < data.size(); ++i) data[i] = static_cast<char>(~data[i] ^ 0x5a);
          break;
      }
      const std::filesystem::path full = std::filesystem::path(root_) / path;
      std::filesystem::create_directories(full.parent_path());
      std::ofstream(full, std::ios::binary | std::ios::trunc) << data;
    }
  }

  // One outcome for each written file and fate on its own, then `random`
  // outcomes that give a random subset random fates (seeded, so a failure
  // names what it laid down).
  std::vector<std::map<std::string, Fate>> Outcomes(size_t random, uint32_t seed = 1) const {
    std::vector<std::map<std::string, Fate>> out;
    const std::vector<std::string> written = Written();
    for (const std::string& path : written) {
      for (Fate f : kFates) {
        if (f != Fate::kKept) out.push_back({{path, f}});
      }
    }
    std::mt19937 rng(seed);
    for (size_t i = 0; i < random && !written.empty(); ++i) {
      std::map<std::string, Fate> fates;
      for (const std::string& path : written) fates[path] = kFates[rng() % std::size(kFates)];
      out.push_back(std::move(fates));
    }
    return out;
  }

  static std::string Describe(const std::map<std::string, Fate>& fates) {
    std::string out;
    for (const auto& [path, f] : fates) {
      if (f != Fate::kKept) out += path + " " + Name(f) + "; ";
    }
    return out.empty() ? "nothing torn" : out;
  }

  const State& barrier() const { return barrier_; }
  const State& loss() const { return loss_; }

 private:
  std::string root_;
  State barrier_;
  State loss_;
};

}  // namespace ioutil::testing
