#include "console/dos_name.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace quorl {
namespace {

// The canonical name a name checks to, or the failure code as text ("64").
std::string Checked(std::string_view name) {
  auto result = CheckDosName(name);
  if (const auto* failure = std::get_if<FailureCode>(&result))
    return std::to_string(static_cast<int>(*failure));
  return std::get<DosPath>(result).canonical;
}

TEST(DosNameTest, CanonicalNameOrFailure) {
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"x.app", "C:\\X.APP"},
      {"C:x.app", "C:\\X.APP"},
      {"c:\\dir\\name.ext", "C:\\DIR\\NAME.EXT"},
      {"/dir/sub\\name", "C:\\DIR\\SUB\\NAME"},
      {"dir\\..\\name.txt", "C:\\NAME.TXT"},
      {".\\a\\.\\b", "C:\\A\\B"},
      {".", "C:\\"},
      {"my file.app", "C:\\MY FILE.APP"},
      // Only a to z are folded; other bytes, the high half of code page 437 too, stay.
      {"\x82t\xe9~!.a@#", "C:\\\x82T\xe9~!.A@#"},
      // The extension keeps three characters, in directories too; "NAME." is NAME.
      {"name.text", "C:\\NAME.TEX"},
      {"dir.longer\\x", "C:\\DIR.LON\\X"},
      {"name.", "C:\\NAME"},
      // Wildcards are refused only in the file name itself.
      {"d*r\\x", "C:\\D*R\\X"},
      {"x*.app", "64"},
      {"x?", "64"},
      // ".." may not climb above the root of C:.
      {"..\\x", "64"},
      {"\\..\\x", "64"},
      {"dir\\..\\..\\x", "64"},
      {"a\\..\\..", "64"},
      // Dots: one separates base and extension.
      {"J.Smith.app", "64"},
      {".app", "64"},
      {"dir\\.hidden", "64"},
      {"...", "64"},
      // A colon is only a drive prefix after a letter in the first two characters.
      {"C:b:c", "64"},
      {"ab:c", "64"},
      {"1:x", "64"},
      {"a\x01"
       "b",
       "64"},
      {std::string("a\0b", 3), "64"},
      {"a\x1f", "64"},
      // No file name at the end.
      {"", "64"},
      {"C:", "64"},
      {"\\", "64"},
      {"dir\\", "64"},
      {"a\\\\b", "64"},
      // Drives other than C: are not there; a relative name fails before its other faults.
      {"D:x", "68"},
      {"d:\\dir\\x", "68"},
      {"D:a<b", "68"},
      {"D:\\a<b", "64"},
      {"a:b:c", "68"},
  };
  for (const Case& c : cases) EXPECT_EQ(Checked(c.name), c.expected) << "name: " << c.name;
}

TEST(DosNameTest, EveryForbiddenCharacterIsBadFileName) {
  for (char c : std::string_view("\"+,:;<=>[]|")) {
    EXPECT_EQ(Checked(std::string("ab") + c + "d.app"), "64") << c;
    EXPECT_EQ(Checked(std::string("di") + c + "\\x"), "64") << c;
  }
}

TEST(DosNameTest, CanonicalNameHoldsAtMost129Characters) {
  // "C:\" and 126 more characters fill the limit exactly.
  EXPECT_EQ(Checked(std::string(126, 'x')), "C:\\" + std::string(126, 'X'));
  EXPECT_EQ(Checked(std::string(127, 'x')), "64");
  // Separators count; ".." shortens the name before it is measured.
  std::string deep;
  for (int i = 0; i < 15; ++i) deep += "abcdefg\\";  // 120 characters
  EXPECT_EQ(Checked(deep + "abcdef").size(), 129u);
  EXPECT_EQ(Checked(deep + "abcdefg"), "64");
  EXPECT_EQ(Checked(deep + "..\\abcdefghijklmn").size(), 129u);
}

TEST(DosNameTest, ComponentsKeepTheirLetterCase) {
  auto result = CheckDosName("Dir\\Sub\\..\\MyName.Text");
  ASSERT_TRUE(std::holds_alternative<DosPath>(result));
  const DosPath& path = std::get<DosPath>(result);
  EXPECT_EQ(path.canonical, "C:\\DIR\\MYNAME.TEX");
  EXPECT_EQ(path.components, (std::vector<std::string>{"Dir", "MyName.Tex"}));
}

TEST(DosNameTest, DeviceNames) {
  struct Case {
    std::string_view name;
    std::optional<Device> device;
  } cases[] = {
      {"CONS:", Device::kConsole}, {"cons:", Device::kConsole},  {"CoNs:any.txt", Device::kConsole},
      {"SCRN:", Device::kScreen},  {"KYBD:", Device::kKeyboard}, {"COM1:", Device::kCom1},
      {"com2:", Device::kCom2},    {"LPT1:", Device::kLpt1},     {"lpt2:", Device::kLpt2},
      {"LPT3:", Device::kLpt3},    {"PIPE:", Device::kPipe},     {"CONS", std::nullopt},
      {"CON:", std::nullopt},      {"COM3:", std::nullopt},      {"LPT4:", std::nullopt},
      {"CONSX", std::nullopt},     {"C:CONS", std::nullopt},     {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceNamed(c.name), c.device) << c.name;
}

}  // namespace
}  // namespace quorl
