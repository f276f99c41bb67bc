// The current user's Windows known folders.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace winapi {
struct GUID;
}

namespace libob {

using KnownFolderID = winapi::GUID;

extern const KnownFolderID& FOLDERIDRoamingAppData;
extern const KnownFolderID& FOLDERIDLocalAppData;

// The folder's path from the system; when the system gives an empty path, the
// environment variable. A failed system call is "can't get
// FOLDERIDRoamingAppData", whichever folder was asked for.
base::Result<std::string> GetDataDir(const KnownFolderID& folder, std::string_view variable);

// The roaming application-data folder, else APPDATA.
base::Result<std::string> AppDataDir();
// The local application-data folder, else LOCALAPPDATA.
base::Result<std::string> LocalDataDir();

}  // namespace libob
