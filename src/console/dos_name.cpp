#include "console/dos_name.h"

#include <array>

#include "console/drive.h"

namespace quorl {

namespace {

struct DeviceName {
  std::string_view name;
  Device device;
};

constexpr std::array<DeviceName, 9> kDevices = {{
    {"KYBD", Device::kKeyboard},
    {"SCRN", Device::kScreen},
    {"CONS", Device::kConsole},
    {"COM1", Device::kCom1},
    {"COM2", Device::kCom2},
    {"LPT1", Device::kLpt1},
    {"LPT2", Device::kLpt2},
    {"LPT3", Device::kLpt3},
    {"PIPE", Device::kPipe},
}};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsForbidden(char c) {
  if (static_cast<unsigned char>(c) < 32) return true;
  constexpr std::string_view kForbidden = "\"+,:;<=>[]|";
  return kForbidden.find(c) != std::string_view::npos;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = DosUpper(c);
  return out;
}

// One component that is neither "." nor "..": its bytes, its dots, its extension. Gives the
// component as it will be named (extension cut to three), or nothing when it breaks a rule.
std::optional<std::string> CheckComponent(std::string_view component, bool last) {
  for (char c : component) {
    if (IsForbidden(c)) return std::nullopt;
    // Wildcards would make the name match many files; only directories may hold them.
    if (last && (c == '*' || c == '?')) return std::nullopt;
  }
  if (component.front() == '.') return std::nullopt;
  const std::size_t dot = component.find('.');
  if (dot == std::string_view::npos) return std::string(component);
  std::string_view extension = component.substr(dot + 1);
  if (extension.find('.') != std::string_view::npos) return std::nullopt;
  // Characters past the third of the extension are dropped without a failure, as DOS does.
  extension = extension.substr(0, 3);
  std::string named(component.substr(0, dot));
  // "NAME." is the file NAME: an empty extension leaves no dot behind.
  if (!extension.empty()) named.append(".").append(extension);
  return named;
}

}  // namespace

std::optional<Device> DeviceNamed(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  const std::string prefix = UpperCase(name.substr(0, 4));
  for (const DeviceName& d : kDevices)
    if (d.name == prefix) return d.device;
  return std::nullopt;
}

std::variant<DosPath, FailureCode> CheckDosName(std::string_view name) {
  char drive = kCurrentDrive;
  if (name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) {
    drive = DosUpper(name[0]);
    name.remove_prefix(2);
  }
  const bool from_root = !name.empty() && IsSeparator(name[0]);
  if (from_root) {
    name.remove_prefix(1);
  } else if (drive != kCurrentDrive) {
    // A relative name needs the drive's current directory, and there is no such drive.
    return FailureCode::kDeviceUnavailable;
  }
  // A name must end in a file name: "", "C:", "\" and "DIR\" name none.
  if (name.empty()) return FailureCode::kBadFileName;

  DosPath path;
  std::vector<std::string> canonical;
  while (true) {
    const std::size_t end = name.find_first_of("\\/");
    const bool last = end == std::string_view::npos;
    const std::string_view component = name.substr(0, end);
    // An empty component ("A\\B", a trailing separator) names nothing.
    if (component.empty()) return FailureCode::kBadFileName;
    if (component == "..") {
      if (path.components.empty()) return FailureCode::kBadFileName;  // above the root
      path.components.pop_back();
      canonical.pop_back();
    } else if (component != ".") {
      std::optional<std::string> named = CheckComponent(component, last);
      if (!named) return FailureCode::kBadFileName;
      canonical.push_back(UpperCase(*named));
      path.components.push_back(std::move(*named));
    }
    if (last) break;
    name.remove_prefix(end + 1);
  }

  path.canonical = std::string(1, drive) + ":\\";
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    if (i > 0) path.canonical += '\\';
    path.canonical += canonical[i];
  }
  if (path.canonical.size() > kMaxCanonicalName) return FailureCode::kBadFileName;
  // A well-formed name on a drive this machine does not have.
  if (drive != kCurrentDrive) return FailureCode::kDeviceUnavailable;
  return path;
}

}  // namespace quorl
