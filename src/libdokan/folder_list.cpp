#include "libdokan/folder_list.h"

#include "dokan/nt_status.h"
#include "libdokan/convert.h"
#include "libdokan/folder.h"
#include "libdokan/fs.h"
#include "libdokan/placeholders.h"
#include "libtarn/data/canonical_path.h"
#include "libtarn/errors/errors.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_name.h"
#include "libtarn/vevuv/vevuv_client.h"
#include "platform/dokan1/dokan.h"
#include "platform/winapi/module.h"
#include "platform/winapi/utf16.h"

namespace libdokan {
namespace {

NewFolderNames ReadNewFolderNames() {
  NewFolderNames out;
  out.newFolderName = "New Folder";
  winapi::HMODULE user32 = winapi::LoadLibraryExW(u"user32.dll", nullptr, winapi::LOAD_LIBRARY_SEARCH_SYSTEM32);
  winapi::HMODULE shell32 = winapi::LoadLibraryExW(u"shell32.dll", nullptr, winapi::LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto load = user32 ? reinterpret_cast<int (*)(winapi::HMODULE, winapi::UINT, winapi::LPWSTR, int)>(
                           winapi::GetProcAddress(user32, "LoadStringW"))
                     : nullptr;
  const char16_t* text = nullptr;
  if (load == nullptr || shell32 == nullptr ||
      load(shell32, 16888, reinterpret_cast<winapi::LPWSTR>(&text), 0) == 0 || text == nullptr) {
    out.newFolderNameErr = base::NewError("cannot read the new folder name");
  } else if (base::Result<std::string> name = winapi::Utf8FromUtf16(winapi::Utf16View(text)); name.ok()) {
    out.newFolderName = *name;
  } else {
    out.newFolderNameErr = name.error();
  }
  out.newFolderAltName = altCase(out.newFolderName);
  return out;
}

bool IsNewFolderName(const std::string& name) {
  const NewFolderNames& n = newFolderNames();
  return name == n.newFolderName || name == n.newFolderAltName;
}

}  // namespace

const NewFolderNames& newFolderNames() {
  static const NewFolderNames names = ReadNewFolderNames();
  return names;
}

OpenResult FolderList::open(const base::Context& ctx, openContext& oc, PathView path) {
  fs_.log().CDebugf(ctx, "FL Lookup %#v type=%s upper=%v", path, tlf::String(tlfType_), oc.isUppercasePath);
  if (path.empty()) {
    if (base::Error err = oc.cd.ReturningDirAllowed()) return {nullptr, false, err};
    return {std::static_pointer_cast<dokan::File>(shared_from_this()), true, {}};
  }
  std::string name = path[0];
  OpenResult r = lookup(ctx, oc, name, path.subspan(1));
  reportErr(ctx, kRead, name, r.err);
  return r;
}

OpenResult FolderList::lookup(const base::Context& ctx, openContext& oc, std::string& name, PathView rest) {
  if (std::string lower = lowerTranslateCandidate(oc, name); !lower.empty()) name = std::move(lower);
  const bool leaf = rest.empty();
  const bool wantsLink = leaf && (oc.cd.CreateOptions & kFileOpenReparsePoint) != 0;
  for (;;) {
    if (--oc.redirectionsLeft <= 0) return NotFound();
    if (name == "desktop.ini" || name == "DESKTOP.INI") {
      fs_.log().CDebugf(ctx, "FL Lookup ignoring desktop.ini");
      return NotFound();
    }
    std::shared_ptr<fileOpener> found;
    std::string alias;
    {
      std::lock_guard lock(mu_);
      if (auto it = folders_.find(name); it != folders_.end()) {
        found = it->second;
      } else if (auto a = aliasCache_.find(name); a != aliasCache_.end()) {
        alias = a->second;
      }
    }
    if (found) {
      fs_.log().CDebugf(ctx, "FL Lookup recursing to child %q", name);
      return found->open(ctx, oc, rest);
    }
    if (leaf && IsNewFolderName(name)) {
      if (isCreatingDisposition(oc.cd.CreateDisposition) && (oc.cd.CreateOptions & FILE_DIRECTORY_FILE) != 0) {
        fs_.log().CDebugf(ctx, "FL Lookup creating EmptyFolder for Explorer");
        auto placeholder = std::make_shared<EmptyFolder>();
        lockedAddChild(name, placeholder);
        return {placeholder, true, {}};
      }
      return NotFound();
    }
    if (!alias.empty()) {
      fs_.log().CDebugf(ctx, "FL Lookup aliasCache hit: %q -> %q", name, alias);
      if (wantsLink) return {std::make_shared<Alias>(alias), true, {}};
      name = std::move(alias);
      continue;
    }
    base::Result<libtarn::TlfHandle> h =
        libtarn::ParseTlfHandlePreferred(ctx, fs_.names().lookups(), name, tlfType_);
    fs_.log().CDebugf(ctx, "FL Lookup continuing -> %v,%v", h.has_value() ? h->GetCanonicalName() : "",
                      h.error());
    if (h.ok()) {
      fs_.log().CDebugf(ctx, "FL Lookup adding new child");
      base::Result<libtarn::SessionInfo> session = libtarn::GetCurrentSessionIfPossible(
          ctx, *fs_.names().sessions, h->Type() == tlf::Type::Public);
      if (!session.ok()) return {nullptr, false, session.error()};
      std::string preferred = h->GetPreferredFormat(session->Name);
      auto handle = std::make_shared<const libtarn::TlfHandle>(std::move(h).value());
      auto child = std::make_shared<TLF>(*this, handle, std::move(preferred));
      lockedAddChild(name, child);
      return child->open(ctx, oc, rest);
    }
    const base::Error& err = h.error();
    if (base::isType<libtarn::BadTLFNameError>(err) || base::isType<libtarn::NoSuchNameError>(err)) {
      return NotFound();
    }
    const auto* nc = dynamic_cast<const libtarn::TlfNameNotCanonical*>(err.get());
    if (nc == nullptr) return {nullptr, false, err};
    const std::string target = nc->NameToTry;
    fs_.log().CDebugf(ctx, "FL Lookup set alias: %q -> %q", name, target);
    if (!isValidAliasTarget(ctx, target)) {
      fs_.log().CDebugf(ctx, "FL Refusing alias to non-valid target %q", target);
      return NotFound();
    }
    {
      std::lock_guard lock(mu_);
      aliasCache_[name] = target;
    }
    if (wantsLink) {
      fs_.log().CDebugf(ctx, "FL Lookup ret alias, oc: %#v", oc.cd.CreateDisposition);
      return {std::make_shared<Alias>(target), true, {}};
    }
    name = target;
  }
}

std::pair<std::optional<dokan::Stat>, base::Error> FolderList::GetFileInformation(const base::Context&,
                                                                                  const dokan::FileInfo&) {
  dokan::Stat st;
  st.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  st.FileIndex = fileIndexOf(libtarn::buildCanonicalPathForTlfType(tlfType_, {}));
  return {st, {}};
}

base::Error FolderList::FindFiles(const base::Context& ctx, const dokan::FileInfo&, const std::string&,
                                  const dokan::FindEntry& fill) {
  fs_.logEnter(ctx, "FL FindFiles");
  base::Error err = [&]() -> base::Error {
    base::Result<libtarn::SessionInfo> session = fs_.names().sessions->GetCurrentSession(ctx);
    std::vector<libtarn::Favorite> favs;
    if (session.ok()) {
      TARN_ASSIGN_OR_RETURN(favs, fs_.ops().GetFavorites(ctx));
    }
    bool any = false;
    for (const libtarn::Favorite& fav : favs) {
      if (fav.Type != tlfType_) continue;
      base::Result<libtarn::CanonicalTlfName> name =
          libtarn::FavoriteNameToPreferredTLFNameFormatAs(session->Name, fav.Name);
      if (!name.ok()) {
        fs_.log().CErrorf(ctx, "FavoriteNameToPreferredTLFNameFormatAs: %q %v", fav.Name, name.error());
        continue;
      }
      dokan::NamedStat e;
      e.Name = *name;
      e.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
      any = true;
      TARN_RETURN_IF_ERROR(fill(e));
    }
    return any ? base::Error() : Status(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
  }();
  fs_.reportErr(ctx, kRead, err);
  return err;
}

void FolderList::lockedAddChild(const std::string& name, std::shared_ptr<fileOpener> child) {
  std::lock_guard lock(mu_);
  folders_[name] = std::move(child);
}

std::shared_ptr<fileOpener> FolderList::forgetFolder(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = folders_.find(name);
  if (it == folders_.end()) return nullptr;
  std::shared_ptr<fileOpener> out = std::move(it->second);
  folders_.erase(it);
  return out;
}

std::vector<libtarn::FolderBranch> FolderList::loadedFolderBranches() const {
  std::vector<std::shared_ptr<fileOpener>> children;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, child] : folders_) children.push_back(child);
  }
  // Asked without the list's lock: each folder takes its own.
  std::vector<libtarn::FolderBranch> out;
  for (const auto& child : children) {
    auto* tlf = dynamic_cast<TLF*>(child.get());
    if (tlf == nullptr) continue;
    const libtarn::FolderBranch fb = tlf->folder()->getFolderBranch();
    if (!(fb == libtarn::FolderBranch{})) out.push_back(fb);
  }
  return out;
}

std::shared_ptr<fileOpener> FolderList::child(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = folders_.find(name);
  return it == folders_.end() ? nullptr : it->second;
}

bool FolderList::movePlaceholder(const std::string& from, const std::string& to,
                                 std::shared_ptr<fileOpener> placeholder) {
  std::shared_ptr<fileOpener> old;
  std::lock_guard lock(mu_);
  const bool free = !folders_.contains(to);
  if (auto it = folders_.find(from); it != folders_.end()) {
    old = std::move(it->second);
    folders_.erase(it);
  }
  if (free) folders_[to] = std::move(placeholder);
  return free;
}

void FolderList::updateTlfName(const base::Context& ctx, const std::string& oldName, const std::string& newName) {
  std::lock_guard lock(mu_);
  auto it = folders_.find(oldName);
  if (it == folders_.end()) return;
  fs_.log().CDebugf(ctx, "Folder name updated: %s -> %s", oldName, newName);
  std::shared_ptr<fileOpener> child = std::move(it->second);
  folders_.erase(it);
  folders_[newName] = std::move(child);
}

bool FolderList::isValidAliasTarget(const base::Context& ctx, const std::string& name) const {
  return libtarn::CheckTlfHandleOffline(ctx, name, tlfType_).ok();
}

void FolderList::clearAliasCache() {
  std::lock_guard lock(mu_);
  aliasCache_ = {};
}

void FolderList::userChanged(const base::Context& ctx, const std::string&, const std::string& newUser) {
  std::vector<std::shared_ptr<Folder>> folders;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, child] : folders_) {
      if (auto t = std::dynamic_pointer_cast<TLF>(child)) folders.push_back(t->folder());
    }
  }
  for (const auto& f : folders) f->TlfHandleChange(ctx, nullptr);
  if (!newUser.empty()) fs_.ops().ForceFastForward(ctx);
}

void FolderList::reportErr(const base::Context& ctx, libtarn::ErrorModeType mode, const std::string& name,
                           const base::Error& err) {
  if (!err) {
    fs_.log().CDebugf(ctx, "Request complete");
    return;
  }
  if (libtarn::Reporter* r = fs_.reporter(); r && !isNotFoundAnswer(err)) {
    r->ReportErr(ctx, name, tlfType_, mode, err);
  }
  fs_.log().CDebugf(ctx, "%s", err.Message());
}

}  // namespace libdokan
