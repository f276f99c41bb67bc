// The file-system notifications the file system sends the local service:
// the builders of its activity notifications and the choice of the error
// notification for a reported error.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "libtarn/data/path.h"
#include "libtarn/reporter/reporter.h"
#include "protocol/oxbeam1/tarn.h"
#include "tlf/type.h"

namespace libtarn {

class TlfHandle;

oxbeam1::FSNotification writeNotification(const path& file, bool finish);
oxbeam1::FSNotification readNotification(const path& file, bool finish);
oxbeam1::FSNotification rekeyNotification(const TlfHandle& handle, bool finish);
oxbeam1::FSNotification fileCreateNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime);
oxbeam1::FSNotification fileModifyNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime);
oxbeam1::FSNotification fileDeleteNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime);
oxbeam1::FSNotification fileRenameNotification(const path& oldPath, const path& newPath,
                                               const oxbeam1::UID& writer, base::Time localTime);
oxbeam1::FSNotification mdReadSuccessNotification(const TlfHandle& handle);

// The ERROR notification; "mode" is "read" or "write", "tlf" the folder when
// named. A mode other than the two stops the program.
oxbeam1::FSNotification errorNotification(const base::Error& err, oxbeam1::FSErrorType errType,
                                          const std::string& tlfName, tlf::Type t, ErrorModeType mode,
                                          const std::string& filename, std::map<std::string, std::string> params);

// The notification a reported error makes, or none for an error the user
// cannot act on.
std::optional<oxbeam1::FSNotification> errorNotificationFor(const base::Error& err, const std::string& tlfName,
                                                            tlf::Type t, ErrorModeType mode);

}  // namespace libtarn
