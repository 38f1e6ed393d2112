// The PC's drives on a Linux file system: there is one drive, C:, the current drive, and its root
// is the folder the program was started in. DOS matches file names without regard to letter case,
// so a name finds an existing entry whatever its case; a new entry keeps the case it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

inline constexpr char kCurrentDrive = 'C';

void SetDriveRoot(std::string host_directory);
const std::string& DriveRoot();

// Letters a to z and A to Z compared as equal, every other byte as it is: how DOS compares names.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The real name of the entry of `directory` that matches `name` ignoring letter case (an exact
// match first), or nothing.
std::optional<std::string> FindEntryIgnoringCase(const std::string& directory,
                                                 std::string_view name);

// The host path of a checked DOS name's components from the root of C: (CP437 bytes in the case
// they were given): each one turned into UTF-8 and matched against the existing entries ignoring
// case, kept as given where there is none.
std::string HostPathOf(const std::vector<std::string>& components);

}  // namespace quorl
