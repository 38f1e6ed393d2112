// The PC's drives on a Linux file system: there is one drive, C:, the current drive, and its root
// is the folder the program was started in. DOS matches file names without regard to letter case,
// so a name finds an existing entry whatever its case; a new entry keeps the case it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

inline constexpr char kCurrentDrive = 'C';

void SetDriveRoot(std::string host_directory);
const std::string& DriveRoot();

// The real name of the entry of `directory` that matches `name` ignoring letter case (an exact
// match first), or nothing.
std::optional<std::string> FindEntryIgnoringCase(const std::string& directory, std::string_view name);

// The host path for a DOS path: an optional drive prefix ("C:"), components separated by "\" or
// "/", from the root when it starts with a separator, else from the current folder. Each
// component is CP437 turned into UTF-8 and matched against existing entries ignoring case.
// Nothing for a drive other than C:. "." and ".." are left for the host to resolve.
std::optional<std::string> HostPathForDosPath(std::string_view dos_path);

}  // namespace quorl
